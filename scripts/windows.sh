#!/bin/bash
# The program for Windows, cross-built on Debian 12 or 13: installs what is
# missing (the MinGW-w64 compilers, Wine, NSIS), builds Qt and FFmpeg for
# MinGW from Debian's own sources once (kept outside the clone, keyed by the
# sources' versions), fetches Deno's Windows build from npm, builds the
# program and its tests, runs the tests under Wine, and packs
# build-windows/telechargeur-VERSION-windows-x64.zip and the installer
# build-windows/telechargeur-VERSION-windows-x64-setup.exe, signed when
# TELECHARGEUR_SIGN_PFX names a certificate (its password in
# TELECHARGEUR_SIGN_PASSWORD).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
build=$root/build-windows
steps=()
step() { # NAME START
    steps+=("$(printf '%-28s %4d s' "$1" $(($(date +%s) - $2)))")
}

packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 cmake ninja-build xvfb xauth xdotool
          qt6-base-dev qt6-base-dev-tools qt6-translations-l10n dpkg-dev xz-utils
          nasm libz-mingw-w64-dev make gcc libc6-dev libx11-dev openssl nsis osslsigncode imagemagick ffmpeg python3)
# npm fetches Deno; a node and npm of another origin than Debian's serve as they are.
command -v npm >/dev/null || packages+=(npm)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" apt-get update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# --- Qt for MinGW, from the source of the release's own qt6-base ---------
started=$(date +%s)
cache=${TELECHARGEUR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/telechargeur}
source_work=$cache/qt-source
. scripts/lib/private_apt.sh
private_apt "$source_work" @ deb-src
apt-get "${apt_options[@]}" update >&2
version=$(apt-get "${apt_options[@]}" source --print-uris qt6-base 2>/dev/null | grep -o "qt6-base_[^ ']*\.dsc" | head -n 1)
version=${version#qt6-base_}
version=${version%.dsc}
version=${version//%2b/+}
[ -n "$version" ] || { echo "windows: no source of qt6-base in the release's archive" >&2; exit 1; }
compiler=$(x86_64-w64-mingw32-g++-posix -dumpversion)
# Made again when the toolchain or the options below change.
recipe=$( (cat cmake/mingw-w64-x86_64.cmake; sed -n '/^    cmake -S "\$source_work\/src"/,/>&2$/p' "$0") | sha256sum | cut -c1-8)
qt=$cache/qt-$version-mingw-$compiler-$recipe
if [ ! -f "$qt/.built" ]; then
    echo "windows: building Qt $version for MinGW $compiler (about 30 CPU-minutes, once)"
    rm -rf "$source_work/src" "$source_work/build" "$qt"
    # apt checks every file of the source against the archive's signed index.
    (cd "$source_work" && rm -f qt6-base_* && apt-get "${apt_options[@]}" source --download-only qt6-base >&2)
    mkdir -p "$source_work/src"
    tar -xf "$source_work"/qt6-base_*.orig.tar.* -C "$source_work/src" --strip-components=1
    # Debian's source has no wintab (tablets); D-Bus is off on Windows by itself.
    cmake -S "$source_work/src" -B "$source_work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
        -DCMAKE_INSTALL_PREFIX="$qt" -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_vulkan=OFF -DFEATURE_openssl=OFF -DINPUT_openssl=no \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_freetype=OFF -DFEATURE_system_libpng=OFF -DFEATURE_system_libjpeg=OFF >&2
    cmake --build "$source_work/build" --parallel "$jobs" >&2
    cmake --install "$source_work/build" >&2
    rm -rf "$source_work/src" "$source_work/build"
    touch "$qt/.built"
    step "Qt $version (built)" "$started"
else
    step "Qt $version (kept)" "$started"
fi

# --- FFmpeg for MinGW, from Debian's sources; Deno's Windows build ---------
started=$(date +%s)
. scripts/lib/windows_ffmpeg.sh
windows_ffmpeg "$cache" "$jobs"
step "FFmpeg $(cut -d' ' -f2 "$ffmpeg_bin/VERSION.txt" | tr -d ,)" "$started"
started=$(date +%s)
. scripts/lib/windows_deno.sh
windows_deno "$cache"
step "Deno $deno_windows_version" "$started"

# --- The program and its tests ---------------------------------------------
started=$(date +%s)
# A build made with another Qt starts over.
if [ -d "$build" ] && ! grep -qsF "$qt/lib/cmake/Qt6/qt.toolchain.cmake" "$build"/CMakeFiles/*/CMakeSystem.cmake; then
    rm -rf "$build"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DBUILD_TESTING=ON -DTELECHARGEUR_TESTING=ON -DTELECHARGEUR_BENCH=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tests/windows/wine_run.sh" > /dev/null
cmake --build "$build" --parallel "$jobs"
step "program and tests" "$started"

# --- The tests under Wine --------------------------------------------------
started=$(date +%s)
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
pthread=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
[ -f "$runtime/libstdc++-6.dll" ] && [ -f "$pthread/libwinpthread-1.dll" ] \
    || { echo "windows: the MinGW runtime DLLs are not where the compiler says" >&2; exit 1; }
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEARCH=win64
. tests/windows/wine_prefix.sh
fresh_wine_prefix
# Qt's and MinGW's DLLs, and the FFmpeg built above, which the stand-in
# engine's conversions run.
WINEPATH="$(winepath -w "$qt/bin");$(winepath -w "$runtime");$(winepath -w "$pthread");$(winepath -w "$ffmpeg_bin")"
export WINEPATH
status=0
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" || status=$?
wineserver -k || true
step "tests under Wine" "$started"
[ "$status" -eq 0 ] || exit "$status"

# --- The program users run, built apart ------------------------------------
# The tests' build lets the environment name another release key and other
# release addresses (TELECHARGEUR_TESTING); the one users run never does.
started=$(date +%s)
package_build=$root/build-windows-package
if [ -d "$package_build" ] && ! grep -qsF "$qt/lib/cmake/Qt6/qt.toolchain.cmake" "$package_build"/CMakeFiles/*/CMakeSystem.cmake; then
    rm -rf "$package_build"
fi
cmake -S . -B "$package_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DBUILD_TESTING=OFF -DTELECHARGEUR_TESTING=OFF > /dev/null
cmake --build "$package_build" --parallel "$jobs" --target telechargeur
step "the program users run" "$started"

# --- The ZIP a Windows user unpacks ----------------------------------------
started=$(date +%s)
project_version=$(sed -n 's/^project(telechargeur VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=telechargeur-$project_version-windows-x64
stage=$build/$name
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$stage/ffmpeg"
cp "$package_build/telechargeur.exe" "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
# HTTPS for the engine's updates, by Windows' own TLS; the key that signs yt-dlp.
mkdir -p "$stage/tls"
cp "$qt/plugins/tls/qschannelbackend.dll" "$stage/tls/"
cp data/yt-dlp-release-key.asc "$stage/"
cp "$qt/plugins/styles/"*.dll "$stage/styles/"
cp /usr/share/qt6/translations/qtbase_fr.qm "$stage/translations/"
# The tools yt-dlp runs, in the folder the program puts first on PATH.
cp "$ffmpeg_bin"/ffmpeg.exe "$ffmpeg_bin"/ffprobe.exe "$deno_exe" "$stage/ffmpeg/"
for notice in "$ffmpeg_bin"/*-COPYING*.txt; do
    sed 's/$/\r/' "$notice" > "$stage/ffmpeg/$(basename "$notice")"
done
# Where Qt looks for its plugins and texts: beside the program.
printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' > "$stage/qt.conf"
# Windows' own line ends, for every editor there.
sed 's/$/\r/' packaging/windows/LISEZMOI.txt > "$stage/LISEZMOI.txt"
sed 's/$/\r/' packaging/windows/ffmpeg-LISEZMOI.txt > "$stage/ffmpeg/LISEZMOI.txt"
# Every DLL that the program, its plugins and those DLLs name, from Qt's
# build or MinGW's runtime; any other must be Windows' own.
pending=("$stage/telechargeur.exe" "$stage"/platforms/*.dll "$stage"/styles/*.dll "$stage"/tls/*.dll)
while [ ${#pending[@]} -gt 0 ]; do
    module=${pending[0]}
    pending=("${pending[@]:1}")
    for dll in $(x86_64-w64-mingw32-objdump -p "$module" | sed -n 's/^\s*DLL Name: //p'); do
        [ -f "$stage/$dll" ] && continue
        for folder in "$qt/bin" "$runtime" "$pthread"; do
            if [ -f "$folder/$dll" ]; then
                cp "$folder/$dll" "$stage/"
                pending+=("$stage/$dll")
                continue 2
            fi
        done
        # Windows' own: in the system folder of the tests' Wine prefix, or one
        # of its API sets, which Windows resolves by name.
        case "${dll,,}" in api-ms-win-* | ext-ms-win-*) continue ;; esac
        [ -f "$WINEPREFIX/drive_c/windows/system32/${dll,,}" ] && continue
        echo "windows: $(basename "$module") needs $dll, which is neither ours nor Windows' own" >&2
        exit 1
    done
done
# Debian's MinGW runtime comes with its symbols, which no user needs.
find "$stage" -maxdepth 2 -path "$stage/ffmpeg" -prune -o \( -name '*.dll' -o -name '*.exe' \) -print \
    | while read -r module; do x86_64-w64-mingw32-strip --strip-unneeded "$module"; done
. scripts/lib/windows_sign.sh
sign_windows "$stage/telechargeur.exe"
(cd "$build" && cmake -E tar cf "$name.zip" --format=zip "$name")
step "ZIP" "$started"

# --- The installer -----------------------------------------------------------
started=$(date +%s)
setup=$build/$name-setup.exe
# The uninstaller removes the program's files by name, and nothing else.
{
    echo '!macro remove_program_files'
    (cd "$stage" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|.*|    Delete "$INSTDIR\\&"|'
    (cd "$stage" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|    RMDir "$INSTDIR\\&"|'
    echo '!macroend'
} > "$build/program_files.nsh"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$project_version" -DSTAGE="$stage" -DOUTFILE="$setup" \
    -DFILES="$build/program_files.nsh" -DICON="$root/data/telechargeur.ico" packaging/windows/telechargeur.nsi
sign_windows "$setup"
step "installer" "$started"

# --- A whole job through the real window, on Windows' own platform ---------
started=$(date +%s)
status=0
bash tests/windows/job_under_wine.sh "$stage" "$build/tests/fake-engine/yt-dlp.exe" "$build/job-under-wine.png" \
    || status=$?
wineserver -k || true
step "a job through the window" "$started"
[ "$status" -eq 0 ] || exit "$status"

# --- The first start: the engine installed from the window, then a job -----
started=$(date +%s)
status=0
bash tests/windows/engine_under_wine.sh "$stage" "$build/telechargeur.exe" "$build/tests/windows-releases" \
    "$build/first-start" || status=$?
wineserver -k || true
step "the engine installed from the window" "$started"
[ "$status" -eq 0 ] || exit "$status"

# --- The installer as a user meets it ---------------------------------------
started=$(date +%s)
status=0
cc -o "$build/close_window" tests/support/close_window.c -lX11
bash tests/windows/installer_under_wine.sh "$setup" "$build/tests/fake-engine/yt-dlp.exe" "$build/close_window" "$build" \
    || status=$?
wineserver -k || true
step "the installer under Wine" "$started"
[ "$status" -eq 0 ] || exit "$status"

echo "windows: $build/$name.zip ($(du -h "$build/$name.zip" | cut -f1))"
echo "windows: $setup ($(du -h "$setup" | cut -f1))"
printf '  %s\n' "${steps[@]}"
