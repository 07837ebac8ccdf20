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
. scripts/lib/private_apt.sh
private_apt "$work" "$suite" deb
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
