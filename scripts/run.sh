#!/bin/bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELECHARGEUR_TESTING=OFF
cmake --build build --parallel "$(nproc)" --target telechargeur
exec ./build/telechargeur "$@"
