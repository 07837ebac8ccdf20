#!/bin/bash
# Fetches Deno, the JavaScript runtime that today's YouTube needs of yt-dlp,
# from the npm registry into build/engines/deno/ (never installed). Prints the
# folder that holds the `deno` binary; tests put it on PATH to use it.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$PWD/build/engines/deno
version=2.9.6
mkdir -p "$work"
# The binary comes in a package of its own; the launcher's install script,
# which only links it, is not needed.
(cd "$work" && npm install --no-audit --no-fund --no-save --ignore-scripts --loglevel=error \
    "deno@$version" >&2)
bin=$work/node_modules/@deno/linux-x64-glibc
"$bin/deno" --version >/dev/null
echo "$bin"
