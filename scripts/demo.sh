#!/usr/bin/env bash
# demo.sh - builds utilgif and runs its demo: sample animations made on the
# spot, every operation run on them, and an index.html that shows the results.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DUTILGIF_TESTS=OFF -DUTILGIF_BENCH=OFF >/dev/null
# Everything `cmake --install build` puts in place (the tool and the libraries
# beside it), so that the install works right after the demo.
cmake --build build -j"$(nproc)"
./build/utilgif demo -o "${1:-utilgif-demo}"
