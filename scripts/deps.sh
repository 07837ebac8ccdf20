#!/bin/bash
# Installs what is missing to build and run the program on Debian 12 or 13;
# with --test, what the test suite needs as well.
set -euo pipefail

packages=(build-essential cmake pkg-config qt6-base-dev qt6-translations-l10n libgl-dev libzip-dev libssl-dev libxcb1-dev
          yt-dlp ffmpeg fonts-dejavu-core fonts-symbola fonts-droid-fallback gpgv python3)
if [ "${1:-}" = "--test" ]; then
    # e2fsprogs: the ext4 image and chattr of the tests of a full disk and a
    # read-only folder (a minimal system lacks it); dbus-daemon: the private
    # bus of the tests of what the desktop is told.
    packages+=(xvfb xdotool libx11-dev dpkg-dev appstream desktop-file-utils clang libclang-rt-dev gnupg dosfstools
               e2fsprogs dbus-daemon openssl)
    # npm fetches the JavaScript runtime of the tests; a node and npm of
    # another origin than Debian's serve as they are.
    command -v npm >/dev/null || packages+=(npm)
    # FAT through FUSE, for the tests of a USB key where the kernel has no vfat;
    # where the release has no such package, those tests say why they skip.
    apt-cache show fusefat >/dev/null 2>&1 && packages+=(fusefat)
    # The clang-format the sources are laid out with (scripts/format.sh).
    apt-cache show clang-format-14 >/dev/null 2>&1 && packages+=(clang-format-14)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
