#!/bin/bash
# Runs a test built for Windows under Wine, as CTest's emulator. Qt Test's
# log goes to a file, printed after: what a Windows program writes to a
# Linux pipe is lost under Wine. Its exit code is the test's. WINEPREFIX,
# WINEPATH (the Qt and MinGW DLLs) and WINEDEBUG come from the caller.
# A suite that told its whole result and then does not end is ended after
# 20 s, and says so: MinGW's libstdc++ can hang for good in its teardown
# after main() returned, once threads of Qt's have ended (the program
# itself skips that teardown, platform/process_end_win.cpp; Qt Test's main
# cannot).
set -u
program=$1
shift
log=$(mktemp --suffix=.txt)
trap 'rm -f "$log"' EXIT
wine "$program" "$@" -o "$(winepath -w "$log"),txt" > /dev/null 2>&1 &
pid=$!
finished_for=0
while kill -0 $pid 2>/dev/null; do
    if grep -q '^\*\*\*\*\*\*\*\*\* Finished testing of' "$log" 2>/dev/null; then
        finished_for=$((finished_for + 1))
        if [ $finished_for -gt 200 ]; then
            kill -9 $pid 2>/dev/null
            wait $pid 2>/dev/null
            cat "$log"
            echo "$(basename "$program"): told its result, then hung in its exit for 20 s (Wine): ended"
            grep -q '^Totals: [0-9]* passed, 0 failed' "$log"
            exit
        fi
    fi
    sleep 0.1
done
wait $pid
status=$?
cat "$log"
exit "$status"
