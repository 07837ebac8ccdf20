#!/bin/bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# A build of its own (CMakePresets.json), which the tests' never rebuilds.
cmake --preset run
cmake --build --preset run --parallel "$(nproc)"
exec ./build-run/telechargeur "$@"
