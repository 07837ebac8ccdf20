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

# A build for the tests: they serve the engine's releases themselves.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTELECHARGEUR_TESTING=ON \
    -DTELECHARGEUR_TEST_ENGINES="$PWD/build/engines"
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs"
# Each suite again, its functions in reverse order: no test leans on another.
bash tests/scripts/reverse_order.sh build/tests

# The tests that run the real engine, again on newer yt-dlp releases: the
# system's own is the oldest a user has; bookworm-backports' 2025.04.30 what
# an updated Debian 12 (or a Debian 13) has; trixie-backports' what today's
# YouTube needs, with the JavaScript runtime it needs too.
real_engine_tests='^(tst_user_files|tst_true_reports|tst_ytdlp_engine|tst_workers_real|tst_youtube_layout|tst_js_runtimes|tst_tags|tst_engine_helper|tst_end_to_end|tst_faults|tst_read_ahead|tst_sign_in|tst_playlists)$'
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
    PATH="$second:$PATH" ctest --test-dir build --output-on-failure --parallel "$jobs" -R "$real_engine_tests"
fi
PATH="$third:$deno:$PATH" ctest --test-dir build --output-on-failure --parallel "$jobs" -R "$real_engine_tests"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DTELECHARGEUR_TESTING=ON \
    -DTELECHARGEUR_SANITIZE=ON -DTELECHARGEUR_BENCH=OFF \
    -DTELECHARGEUR_TEST_ENGINES="$PWD/build/engines"
cmake --build build-sanitize --parallel "$jobs"
# All but the three suites of the engine's installation, which spend their minutes
# in Python, gpgv and real transfers: what they parse (sums, keys, archives)
# is fuzzed, and the rest runs unsanitized in the first pass.
ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs" -E '^(tst_engine_update|tst_engine_trust|tst_engine_channels)$'
