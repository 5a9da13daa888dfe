#!/usr/bin/env bash
# tool-over-inputs.sh TOOL OUTDIR - runs the tool over the demo's inputs and
# the fuzz seeds, for a sanitizer to watch: the demo (every operation on its
# samples), then info, scale (whole and square, batches on 8 jobs), frames,
# overlap and merge over the seeds and samples. A refusal or a failure of the
# tool (exit 1 or 2) is no fault here; any other exit status is (a
# sanitizer's report gives 66, a crash 128 and more) and fails the script.
set -uo pipefail
cd "$(dirname "$0")/.."
tool=$(readlink -f "$1")
out=$2
rm -rf "$out"
mkdir -p "$out"
out=$(readlink -f "$out")
faults=0
run() {
    "$tool" -q "$@" >/dev/null 2>"$out/last.err"
    local status=$?
    if [ "$status" -gt 2 ]; then
        echo "tool-over-inputs: exit $status from: utilgif $*" >&2
        cat "$out/last.err" >&2
        faults=$((faults + 1))
    fi
}
run demo -o "$out/demo"
samples=("$out"/demo/{ball,bar,photo,ring}.gif)
seeds=(fuzz/corpus/fuzz_loadgif/* fuzz/corpus/fuzz_decode/*)
run info "${seeds[@]}" "${samples[@]}"
# Scaled: every seed but those whose frames hold more than 2^20 pixels in
# all (a 30-byte file of 512x55808, 440 frames of 63745x12): the same code on
# more pixels, a minute under a sanitizer.
large=$("$tool" info "${seeds[@]}" 2>/dev/null | awk '
    /^[^ ]/ { name = $0; pixels = 0 }
    /^  size: / { split($2, wh, "x"); pixels = wh[1] * wh[2] }
    /^  frames: / { if (pixels * $2 > 1048576) print name }')
scaled=()
for seed in "${seeds[@]}"; do
    case $'\n'"$large"$'\n' in *$'\n'"$seed"$'\n'*) ;; *) scaled+=("$seed") ;; esac
done
run scale "${scaled[@]}" "${samples[@]}" -o "$out/whole/" --size 24x -j 8
run scale "${scaled[@]}" "${samples[@]}" -o "$out/square/" --size 16x16 --square -j 8
for sample in "${samples[@]}"; do
    run frames "$sample" -o "$out/frames-$(basename "$sample" .gif)"
    run overlap "${samples[0]}" "$sample" -o "$out/overlap.gif"
    run merge "$sample" "${samples[1]}" "$sample" -o "$out/merge.gif"
done
# Each seed laid under and joined beside a sample (the first 40: the rest
# are the same code on other bytes).
for seed in "${seeds[@]:0:40}"; do
    run overlap "${samples[3]}" "$seed" -o "$out/overlap.gif"
    run merge "$seed" "$seed" -o "$out/merge.gif"
done
echo "tool-over-inputs: ${#seeds[@]} seeds (${#scaled[@]} scaled) and ${#samples[@]} samples, $faults faults"
[ "$faults" -eq 0 ]
