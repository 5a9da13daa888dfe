#!/usr/bin/env bash
# docs_test.sh - the manual page renders without warnings, and the bash
# completion completes commands, a command's options and picture names.
# Usage: docs_test.sh MANPAGE COMPLETION
set -euo pipefail
if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man page warnings: $warnings"; exit 1; }
fi
source "$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch clip.gif clip.txt
complete_line() {  # the completions of the last word of "$@"
  COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _utilgif; echo "${COMPREPLY[*]}"
}
check() { [ "$1" = "$2" ] || { echo "completion: wanted '$2', got '$1'"; exit 1; }; }
check "$(complete_line utilgif sc)" "scale"
check "$(complete_line utilgif scale --s)" "--size --square --stretch --speed"
check "$(complete_line utilgif merge --)" "--quiet --verbose --help --start --delay --speed --loop --colors --dither --lossy --max-bytes --drop-frames --"
check "$(complete_line utilgif frames in.gif --o)" "--overwrite"
check "$(complete_line utilgif scale --dither o)" "ordered"
check "$(complete_line utilgif overlap a.gif b.gif --gravity so)" "south southeast southwest"
check "$(complete_line utilgif scale a.gif --filter l)" "lanczos3"
check "$(complete_line utilgif scale --dither o)" "ordered"
check "$(complete_line utilgif info cl)" "clip.gif"
echo "docs: ok"
