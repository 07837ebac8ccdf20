#!/bin/bash
# Builds everything and runs the whole test suite, runs the tests of the real
# engine a second time on a current yt-dlp, then runs the suite again built
# with the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs"

# The tests that run the real engine, again on a current yt-dlp: Debian 12's
# own is the oldest a user has, the backports' what an updated user has.
second=$(bash scripts/second_engine.sh)
echo "first pass:  yt-dlp $(yt-dlp --version) ($(command -v yt-dlp))"
echo "second pass: yt-dlp $("$second/yt-dlp" --version) ($second/yt-dlp)"
PATH="$second:$PATH" ctest --test-dir build --output-on-failure --parallel "$jobs" \
    -R '^(tst_ytdlp_engine|tst_workers_real|tst_youtube_layout|tst_engine_helper|tst_end_to_end|tst_faults)$'

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DTELECHARGEUR_SANITIZE=ON
cmake --build build-sanitize --parallel "$jobs"
ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs"
