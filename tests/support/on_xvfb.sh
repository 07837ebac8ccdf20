#!/bin/bash
# Runs a command on an X server of its own, 1280x800, and returns its status.
# Not xvfb-run -a: it picks a display by looking at lock files and does not
# wait for its server to end, so two runs in a row can meet on one display
# while the first server is still going away. Xvfb picks a free display
# itself (-displayfd) and is waited for here. It never resets (-noreset): by
# default an X server resets when its last client leaves, and refuses a
# client that connects meanwhile, as a program does while the tests' xdotool
# polls for its window come and go.
# usage: on_xvfb.sh COMMAND [ARG...]
set -u
dir=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3> "$dir/display" 2> "$dir/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do
    grep -q '^[0-9]\+$' "$dir/display" 2>/dev/null && break
    kill -0 $xvfb 2>/dev/null || break
    sleep 0.1
done
display=$(head -n 1 "$dir/display" 2>/dev/null)
if [ -z "$display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
DISPLAY=":$display" XAUTHORITY=/dev/null "$@"
status=$?
# What the server said is part of a failure's story.
if [ $status -ne 0 ] && [ -s "$dir/xvfb.log" ]; then
    echo "Xvfb said:" >&2
    cat "$dir/xvfb.log" >&2
fi
exit $status
