#!/bin/bash
# scripts/layers.sh passes on the tree, and fails on each breach below,
# naming the file and line of that breach and what it breaks.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
bash "$root/scripts/layers.sh" >/dev/null || { echo "FAIL: the tree itself"; failed=1; }

# file | line to add at its line 2 | what the report must hold
while IFS='|' read -r file added expected; do
    rm -rf "$work/src" && cp -r "$root/src" "$work/src"
    sed -i "2i $added" "$work/src/$file"
    report=$(SRC="$work/src" DOC="$root/docs/architecture.md" bash "$root/scripts/layers.sh" 2>&1)
    status=$?
    if [ "$status" -eq 0 ] || [[ "$report" != *"$work/src/$file:2"* ]] || [[ "$report" != *"$expected"* ]]; then
        echo "FAIL: $file with '$added' gave ($status): $report"
        failed=1
    else
        echo "PASS: $file: $report"
    fi
done <<'TABLE'
jobs/job_control.cpp|#include "engine/ytdlp/ytdlp_launcher.h"|includes "engine/ytdlp/ytdlp_launcher.h": jobs may not include engine/ytdlp
platform/thread_end.cpp|#include "engine/engine.h"|includes "engine/engine.h": platform/ includes nothing of ours
engine/files/job_folder.cpp|#include "jobs/read_ahead.h"|includes "jobs/read_ahead.h": engine/files may not include jobs
utils/download_worker.cpp|#include "window/message_box.h"|includes "window/message_box.h": workers may not include window
engine_install/own_engine_care.cpp|static int x = engine::detail::y;|names detail:: outside the folder that declares it
engine/files/owned_folder.cpp|#include "engine/files/job_folder.h"|engine/files/job_folder and engine/files/owned_folder include each other
engine/ytdlp/ytdlp_output.cpp|#ifdef _WIN32|asks which system it is built for: that belongs in platform/
window/desktop.h|#if defined(Q_OS_WIN)|asks which system it is built for
TABLE
# A circle of units that the table would let through: engine/files allowed to
# include engine, which includes engine/files already (engine/cookies.cpp).
rm -rf "$work/src" && cp -r "$root/src" "$work/src"
sed 's/^| engine\/files | `engine\/files\/\*` | platform |$/| engine\/files | `engine\/files\/*` | engine, platform |/' \
    "$root/docs/architecture.md" > "$work/architecture.md"
sed -i '2i #include "engine/engine.h"' "$work/src/engine/files/state_folder.cpp"
report=$(SRC="$work/src" DOC="$work/architecture.md" bash "$root/scripts/layers.sh" 2>&1)
if [ $? -eq 0 ] || [[ "$report" != *"the units go round in a circle: "*"engine"*"engine/files"* ]]; then
    echo "FAIL: a circle of units gave: $report"
    failed=1
else
    echo "PASS: a circle of units: $report"
fi
[ "$failed" -eq 0 ] && echo "layers: every breach found" || exit 1
