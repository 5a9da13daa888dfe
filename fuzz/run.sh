#!/usr/bin/env bash
# run.sh - runs libFuzzer targets for a bounded time on top of their saved
# corpus, under memory caps.
#   FUZZ_BIN=<dir with the fuzz programs> [FUZZ_SECONDS=60] [FUZZ_TIMEOUT=30] bash fuzz/run.sh TARGET...
# New inputs go to $FUZZ_BIN/work/<target>/ (the committed corpus under
# fuzz/corpus/ is only read); crashes to $FUZZ_BIN/artifacts/. Add a finding
# to fuzz/corpus/<target>/ once it is fixed, so the replay test keeps it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${FUZZ_BIN:?set FUZZ_BIN to the build directory of the fuzz targets}"
seconds="${FUZZ_SECONDS:-60}"
# A GIF at the animation limit (1 GiB of frames) takes seconds under the
# fuzzer's instrumentation: a unit is a hang only well past that.
timeout="${FUZZ_TIMEOUT:-30}"
hostile="$here/../tests/data/hostile"
status=0
# One target's run: the fuzzer under its caps, its log in $bin/<target>.log.
run_one() {
  local target=$1 work="$bin/work/$1" rss=2048
  mkdir -p "$work" "$bin/artifacts"
  local seeds=("$here/corpus/$target")
  if [[ "$target" == fuzz_loadgif && -d "$hostile" ]]; then seeds+=("$hostile"); fi
  # One allocation may take up to 2 GB. A decoded animation may hold 1 GiB;
  # an operation holds up to three of them and an output as large at once,
  # so its whole process gets more room.
  if [[ "$target" == fuzz_ops ]]; then rss=6144; fi
  "$bin/$target" -max_total_time="$seconds" -rss_limit_mb="$rss" -malloc_limit_mb=2048 -timeout="$timeout" \
    -print_final_stats=1 -artifact_prefix="$bin/artifacts/$target-" "$work" "${seeds[@]}" 2>"$bin/$target.log"
}
# The targets run side by side (each fuzzer is one process on one core),
# and are reported in order once all are done.
declare -A pid
for target in "$@"; do
  run_one "$target" & pid[$target]=$!
done
echo "== $* for ${seconds}s each, side by side"
for target in "$@"; do
  rc=0
  wait "${pid[$target]}" || rc=$?
  echo "== $target"
  grep -E '^#[0-9]+.*(DONE|cov:)' "$bin/$target.log" | tail -1
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$bin/$target.log" || true
  if [[ $rc -ne 0 ]]; then
    # The finding: what the sanitizer or libFuzzer said, and where the input went.
    echo "-- $target failed ($rc); the end of $bin/$target.log:"
    tail -n 60 "$bin/$target.log"
    status=1
  fi
done
exit $status
