#!/bin/bash
# Fetches the yt-dlp of a Debian backports suite (SUITE, for example
# bookworm-backports or trixie-backports) and unpacks it into
# build/engines/SUITE/, beside but apart from the system's own yt-dlp, which
# stays untouched. Prints the folder that holds its `yt-dlp`; tests put it
# first on PATH to use it.
set -euo pipefail
cd "$(dirname "$0")/.."
suite=${1:?usage: backports_engine.sh SUITE}
work=$PWD/build/engines/$suite
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")

# The mirror and keyring the machine already uses for its main archive: the
# archive keyring of a Debian release also holds the keys of the next one.
uri=""
keyring=""
for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # deb822 stanzas: the first whose suites name the release itself.
    read -r uri keyring < <(awk -v want="$codename" '
        function flush() { if (!found && types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ")) { print uris, keys; found = 1 } types = uris = suites = keys = "" }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
        /^URIs:/ { sub(/^URIs:[ \t]*/, ""); split($0, u, " "); uris = u[1] }
        /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
        /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); keys = $0 }
        END { flush() }' "$file") || true
    [ -n "$uri" ] && break
done
if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk -v want="$codename" '$1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == want) { print $i; exit } }' /etc/apt/sources.list)
fi
if [ -z "$uri" ]; then
    echo "no Debian mirror for $codename in the machine's APT sources" >&2
    exit 1
fi

mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/apt/sources"
{
    echo "Types: deb"
    echo "URIs: $uri"
    echo "Suites: $suite"
    echo "Components: main"
    [ -n "$keyring" ] && echo "Signed-By: $keyring"
} > "$work/apt/sources/backports.sources"
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/apt/sources"
             -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt"
             -o "Dir::Cache::Archives=$work/apt/archives" -o "APT::Sandbox::User=root" -q)
apt-get "${apt_options[@]}" update >&2
(cd "$work" && rm -f yt-dlp_*.deb && apt-get "${apt_options[@]}" download "yt-dlp/$suite" >&2)
rm -rf "$work/root"
dpkg-deb -x "$work"/yt-dlp_*.deb "$work/root"

# A script like Debian's own, its interpreter by its full path (some tests run
# the engine with an empty PATH), that finds the unpacked module first.
mkdir -p "$work/bin"
cat > "$work/bin/yt-dlp" <<WRAPPER
#!/usr/bin/python3
import sys
sys.path.insert(0, '$work/root/usr/lib/python3/dist-packages')
from yt_dlp import main
if __name__ == '__main__':
    sys.exit(main())
WRAPPER
chmod +x "$work/bin/yt-dlp"
echo "$work/bin"
