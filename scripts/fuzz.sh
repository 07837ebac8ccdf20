#!/bin/bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers on) and runs each for a bounded time, FUZZ_SECONDS (60 by
# default), from the corpus kept in fuzz/corpus/. New inputs go to a working
# copy under build-fuzz/; inputs that found a fault are worth adding to the
# kept corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DTELECHARGEUR_FUZZ=ON
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_remove_list_param fuzz_engine_output fuzz_release_files \
    fuzz_release_signature
for target in remove_list_param engine_output release_files release_signature; do
    work=build-fuzz/corpus/$target
    mkdir -p "$work"
    cp -n fuzz/corpus/$target/* "$work"/ 2>/dev/null || true
    echo "fuzzing $target for $seconds s"
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=0 \
        QT_QPA_PLATFORM=offscreen "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" \
        -max_len=4096 -print_final_stats=1 -artifact_prefix="build-fuzz/$target-" "$work" 2>&1 \
        | grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss|==[0-9]+==ERROR|SUMMARY)" || true
    # libFuzzer exits non-zero on a finding; the pipe above hides it.
    if ls "build-fuzz/$target-"* >/dev/null 2>&1; then
        echo "fuzz_$target found a fault: $(ls build-fuzz/$target-*)"
        exit 1
    fi
done
