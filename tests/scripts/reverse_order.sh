#!/bin/bash
# Runs every Qt Test suite of a build with its functions in reverse order, in
# parallel: a test that leans on what an earlier one left fails here.
# usage: reverse_order.sh BUILD_TESTS_FOLDER [SKIPPED_SUITE...]
set -u
folder=$1
shift
skipped=" $* "
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false'
run_reversed() { # SUITE
    functions=$("$1" -functions 2>/dev/null | sed 's/()$//' | tac)
    # shellcheck disable=SC2086 # one argument a function
    if output=$(timeout 900 "$1" $functions 2>&1); then
        echo "reversed: $(basename "$1") passed"
    else
        echo "reversed: $(basename "$1") FAILED"
        grep -E '^(FAIL|   Loc|   Actual|   Expected)' <<<"$output" | head -n 20
        return 1
    fi
}
export -f run_reversed
suites=()
for suite in "$folder"/tst_*; do
    name=$(basename "$suite")
    [ -x "$suite" ] && [ -f "$suite" ] || continue
    [[ "$skipped" == *" $name "* ]] && continue
    suites+=("$suite")
done
printf '%s\n' "${suites[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_reversed "$1"' _ {}
