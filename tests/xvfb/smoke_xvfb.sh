#!/bin/bash
# Starts the program on a real X server, waits for its window, closes it as
# a window manager's close button would, and expects a normal exit.
# usage: smoke_xvfb.sh PROGRAM CLOSE_WINDOW_TOOL
set -u
exec bash "$(dirname "$0")/../support/on_xvfb.sh" bash -c '
    program=$0 close_window=$1
    . "$2"
    # Qt reads its own options, the program none: an unknown argument is ignored,
    # and a platform that does not exist stops Qt before any window.
    if "$program" -platform nonexistent 2>/dev/null; then echo "Qt did not get its options"; exit 1; fi
    "$program" --sans-objet autre & pid=$!
    id=$(wait_for_window "^Menu de téléchargement$" 150) || { echo "no window shown"; kill $pid; exit 1; }
    echo "window $id shown"
    "$close_window" "$id" || { kill $pid; exit 1; }
    for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    if kill -0 $pid 2>/dev/null; then echo "still running after close"; kill -9 $pid; exit 1; fi
    wait $pid; status=$?
    echo "exit status $status"
    exit $status
' "$1" "$2" "$(dirname "$0")/../support/x_windows.sh"
