#!/bin/bash
# Builds the Debian package of the program into build/. With --install-check
# it also installs the package and starts the installed program, from its menu
# entry's command line, on a virtual X server until its window shows.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
# The program users run, in a build of its own: no tests, and nothing that
# lets the environment replace the engine's release key (TELECHARGEUR_TESTING).
cmake --preset package
cmake --build --preset package --parallel "$(nproc)"
# The smoke check's helper, from the tests' build, as it is configured.
[ -f build/CMakeCache.txt ] || cmake --preset test
cmake --build build --parallel "$(nproc)" --target close_window
appstreamcli validate --no-net data/fr.telechargeur.Telechargeur.metainfo.xml
desktop-file-validate data/fr.telechargeur.Telechargeur.desktop
(cd build-package && cpack --config CPackConfig.cmake)
cp build-package/telechargeur_*.deb build/
package=$(ls build/telechargeur_*.deb)
echo "package: $package"
depends=$(dpkg-deb --field "$package" Depends)
echo "$depends"
# The fonts that draw a title's emoji, symbols and CJK come along.
for font in fonts-symbola fonts-droid-fallback; do
    grep -q "$font" <<<"$depends" || { echo "the package does not depend on $font" >&2; exit 1; }
done

if [ "${1:-}" = "--install-check" ]; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "./$package"
    # The key that the program's own engine must be signed with comes along.
    dpkg -L telechargeur | grep -x /usr/share/telechargeur/yt-dlp-release-key.asc
    entry=/usr/share/applications/fr.telechargeur.Telechargeur.desktop
    command=$(sed -n 's/^Exec=//p' "$entry")
    echo "menu entry runs: $command"
    bash tests/xvfb/smoke_xvfb.sh "$(command -v "$command")" build/tests/close_window
fi
