#!/bin/bash
# Installs what is missing to build and run the program on Debian 12;
# with --test, what the test suite needs as well.
set -euo pipefail

packages=(build-essential cmake qt6-base-dev qt6-translations-l10n libgl-dev
          yt-dlp ffmpeg fonts-dejavu-core)
if [ "${1:-}" = "--test" ]; then
    packages+=(xvfb xdotool libx11-dev dpkg-dev appstream desktop-file-utils clang libclang-rt-14-dev)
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
