#!/bin/bash
# Builds the benchmarks and prints their figures: whole jobs against the bare
# engine, playlist inspection, an engine update, the start of the program's
# own engine against Debian's package of the same release, a playlist asked
# again with every item saved, how soon a stopped or broken run ends, and the window's start-up, idle CPU and
# memory against a minimal Qt window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
# A build of its own (CMakePresets.json): the tests' keeps its settings.
cmake --preset bench
bash scripts/backports_engine.sh trixie-backports > /dev/null
bash scripts/deno.sh > /dev/null
cmake --build --preset bench --parallel "$(nproc)" --target telechargeur bench_jobs bench_update bench_engine_start \
    bench_playlist_again bench_stops minimal_window plain_widgets window_alone window_probe
runs=${RUNS:-5}

./build-bench/bench/bench_jobs "$runs"

echo
./build-bench/bench/bench_update "$runs"

echo
./build-bench/bench/bench_engine_start "$runs"

echo
./build-bench/bench/bench_playlist_again "$runs"

echo
./build-bench/bench/bench_stops "$runs"

echo
echo "Window on Xvfb, medians of $runs runs (idle CPU over ${IDLE_SECONDS:-10} s shown, then as long minimised):"
bash tests/support/on_xvfb.sh bash -c '
    runs=$1
    median() { sort -n | awk "{v[NR]=\$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}"; }
    for program in telechargeur window_alone plain_widgets minimal_window; do
        title="Menu de téléchargement"; path=./build-bench/telechargeur
        if [ $program = window_alone ]; then path=./build-bench/bench/window_alone; fi
        if [ $program = plain_widgets ]; then title="Widgets seuls"; path=./build-bench/bench/plain_widgets; fi
        if [ $program = minimal_window ]; then title="Fenêtre minimale"; path=./build-bench/bench/minimal_window; fi
        : > /tmp/window-figures.$$
        for _ in $(seq "$runs"); do
            HOME=$(mktemp -d) ./build-bench/bench/window_probe "$title" "$path" >> /tmp/window-figures.$$ 2>/dev/null
        done
        startup=$(sed "s/.*startup_ms=\([0-9.]*\).*/\1/" /tmp/window-figures.$$ | median)
        cpu=$(sed "s/.*idle_cpu_percent=\([0-9.]*\).*/\1/" /tmp/window-figures.$$ | median)
        minimised=$(sed "s/.*minimised_cpu_percent=\([0-9.]*\).*/\1/" /tmp/window-figures.$$ | median)
        rss=$(sed "s/.*peak_rss_kb=\([0-9]*\).*/\1/" /tmp/window-figures.$$ | median)
        printf "%-16s start-up %6.0f ms   idle CPU %5.2f %% shown, %5.2f %% minimised   peak RSS %7.0f KiB\n" \
            "$program" "$startup" "$cpu" "$minimised" "$rss"
        rm -f /tmp/window-figures.$$
    done
' bash "$runs"

echo
echo "The program with a type chosen, its engine waiting (helper or yt-dlp), after ${IDLE_SECONDS:-10} s:"
bash tests/support/on_xvfb.sh bash -c '
    seconds=${IDLE_SECONDS:-10}
    HOME=$(mktemp -d) ./build-bench/telechargeur > /dev/null 2>&1 & pid=$!
    . tests/support/x_windows.sh
    wait_for_window "^Menu de téléchargement$" 100 > /dev/null || true
    sleep 0.5
    xdotool mousemove 640 370 click 1; sleep 0.4; xdotool key Home Down Return
    sleep 3
    rss() { awk "/^VmRSS/ {print \$2}" /proc/$1/status; }
    ticks() { awk "{print \$14 + \$15}" /proc/$1/stat; }
    children=$(pgrep -P $pid | tr "\n" " ")
    before=$(ticks $pid)
    sleep "$seconds"
    after=$(ticks $pid)
    total=$(rss $pid); for child in $children; do total=$((total + $(rss $child))); done
    printf "program %6d KiB   with its waiting children %6d KiB (%s)   idle CPU %5.2f %%\n" \
        "$(rss $pid)" "$total" "$(for child in $children; do tr "\0" " " < /proc/$child/cmdline | cut -c1-60; done)" \
        "$(awk -v t=$((after - before)) -v s="$seconds" -v hz="$(getconf CLK_TCK)" "BEGIN {print 100 * t / hz / s}")"
    kill $pid
'
