#!/bin/bash
# Formats the C and C++ sources by .clang-format, with the clang-format that
# the tree was formatted with (Debian 12's): another release lays out some
# lines otherwise. --check: changes nothing, lists the files that differ and
# fails when one does, or when that clang-format is missing: a check that
# skips would pass whatever the layout.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=clang-format-14
if ! command -v "$tool" >/dev/null; then
    echo "format: $tool is not installed (Debian 12's package of that name); nothing checked" >&2
    exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" != "--check" ]; then
    "$tool" -i "${files[@]}"
    exit 0
fi
differ=()
for file in "${files[@]}"; do
    "$tool" --dry-run -Werror "$file" >/dev/null 2>&1 || differ+=("$file")
done
if [ ${#differ[@]} -gt 0 ]; then
    echo "format: these files differ from .clang-format (bash scripts/format.sh mends them):" >&2
    printf '  %s\n' "${differ[@]}" >&2
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format lays them out"
