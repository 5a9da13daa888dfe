#!/usr/bin/env bash
# same-output.sh TOOL_A TOOL_B - runs two builds of the utilgif tool over the
# same jobs (the demo, and scaling, overlap and merge of its samples at sizes
# that shrink, enlarge and cut squares, with each way of mapping colours) and fails unless every output is the
# same byte for byte. CI runs it on the vector build and the plain one
# (UTILGIF_SIMD=OFF), whose outputs must not differ.
set -euo pipefail
a=$(readlink -f "$1"); b=$(readlink -f "$2")
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
run() {  # run TOOL DIR: every job into DIR
    local tool=$1 out=$2
    mkdir -p "$out"
    (cd "$out" && "$tool" demo -o demo -q >/dev/null)
    local s="$out/demo"
    local n=0
    for job in "photo.gif --size 50%" "photo.gif --size 25%" "photo.gif --size 200%" "photo.gif --size 64x64 --square" \
               "ball.gif --size 75%" "ball.gif --size 150%" "ring.gif --size 50%" "ring.gif --size 40x40 --square" \
               "bar.gif --size 25%" "photo.gif --size 50% --dither=ordered" "photo.gif --size 50% --lossy=80" \
               "ball.gif --size 75% --colors=16"; do
        set -- $job
        local in=$1; shift
        n=$((n + 1))
        "$tool" scale "$s/$in" -o "$out/scale-$n.gif" "$@" -q
    done
    "$tool" overlap "$s/photo.gif" "$s/ring.gif" -o "$out/overlap.gif" -q
    "$tool" merge "$s/ball.gif" "$s/photo.gif" "$s/bar.gif" -o "$out/merge.gif" --start 0,1,2 -q
}
run "$a" "$work/a"
run "$b" "$work/b"
files=$(cd "$work/a" && find . -type f \( -name '*.gif' -o -name '*.png' \) | sort)
[ -n "$files" ] || { echo "same-output: no outputs" >&2; exit 1; }
differ=0
for f in $files; do
    cmp -s "$work/a/$f" "$work/b/$f" || { echo "same-output: ${f#./} differs" >&2; differ=1; }
done
[ "$differ" = 0 ] || exit 1
echo "same-output: $(echo "$files" | wc -l) outputs the same byte for byte"
