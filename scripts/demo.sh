#!/usr/bin/env bash
# demo.sh - builds utilgif and runs its demo: sample animations made on the
# spot, every operation run on them, and an index.html that shows the results.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DUTILGIF_TESTS=OFF -DUTILGIF_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target utilgif_tool
./build/utilgif demo -o "${1:-utilgif-demo}"
