#!/bin/bash
# Runs a test built for Windows under Wine, as CTest's emulator. Qt Test's
# log goes to a file, printed after: what a Windows program writes to a
# Linux pipe is lost under Wine. Its exit code is the test's. WINEPREFIX,
# WINEPATH (the Qt and MinGW DLLs) and WINEDEBUG come from the caller.
set -u
program=$1
shift
log=$(mktemp --suffix=.txt)
trap 'rm -f "$log"' EXIT
wine "$program" "$@" -o "$(winepath -w "$log"),txt" > /dev/null 2>&1
status=$?
cat "$log"
exit "$status"
