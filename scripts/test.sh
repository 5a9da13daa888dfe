#!/usr/bin/env bash
# test.sh - builds utilgif and runs the whole test suite.
# Environment: BUILD_DIR (default build-test), UTILGIF_WERROR=ON to treat
# warnings as errors, UTILGIF_SANITIZE=ON for AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
build="${BUILD_DIR:-build-test}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUTILGIF_BENCH=OFF \
  -DUTILGIF_WERROR="${UTILGIF_WERROR:-OFF}" -DUTILGIF_SANITIZE="${UTILGIF_SANITIZE:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
