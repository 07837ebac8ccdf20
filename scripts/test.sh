#!/bin/bash
# Builds everything and runs the whole test suite, runs the tests of the real
# engine again on newer yt-dlp releases, then runs the suite again built with
# the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
jobs=$(nproc)

# Newer yt-dlp releases and Deno, fetched into build/engines/ and never
# installed: the later passes run on them, and the engine installation's
# tests serve them as a release of their own.
second=$(bash scripts/backports_engine.sh bookworm-backports)
third=$(bash scripts/backports_engine.sh trixie-backports)
deno=$(bash scripts/deno.sh)

# A build for the tests (CMakePresets.json): they serve the engine's
# releases themselves.
cmake --preset test
cmake --build --preset test --parallel "$jobs"
ctest --preset test --parallel "$jobs"
# Each suite again, its functions in reverse order: no test leans on another.
bash tests/scripts/reverse_order.sh build/tests

# The tests that run the real engine, again on newer yt-dlp releases: the
# system's own is the oldest a user has; bookworm-backports' 2025.04.30 what
# an updated Debian 12 (or a Debian 13) has; trixie-backports' what today's
# YouTube needs, with the JavaScript runtime it needs too.
first_version=$(yt-dlp --version)
second_version=$("$second/yt-dlp" --version)
runtimes=$(PATH="$third:$deno:$PATH" yt-dlp -v 2>&1 | grep -o 'JS runtimes: .*' || true)
echo "first pass:  yt-dlp $first_version ($(command -v yt-dlp))"
if [ "$second_version" = "$first_version" ]; then
    echo "second pass: none, the system's yt-dlp is bookworm-backports' $second_version"
else
    echo "second pass: yt-dlp $second_version ($second/yt-dlp)"
fi
echo "third pass:  yt-dlp $("$third/yt-dlp" --version) ($third/yt-dlp), deno $("$deno/deno" --version | head -n 1 | cut -d' ' -f2), $runtimes"
if [ "$second_version" != "$first_version" ]; then
    PATH="$second:$PATH" ctest --preset real-engine --parallel "$jobs"
fi
PATH="$third:$deno:$PATH" ctest --preset real-engine --parallel "$jobs"

cmake --preset sanitize
cmake --build --preset sanitize --parallel "$jobs"
# All but the three suites of the engine's installation, which spend their minutes
# in Python, gpgv and real transfers: what they parse (sums, keys, archives)
# is fuzzed, and the rest runs unsanitized in the first pass.
ctest --preset sanitize --parallel "$jobs"
