#!/usr/bin/env bash
# build-and-test.sh - builds utilgif as a 32-bit Windows DLL with the mingw-w64
# cross compiler, runs the whole test suite under Wine, then the tool's demo.
#
# Environment: BUILD_DIR (default build-win), UTILGIF_WERROR (default ON),
# UTILGIF_WIN32_JOBS (default 6), DEMO_DIR (default: a temporary directory).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
start=$(date +%s)

prefix=$(bash win/setup.sh | tail -n1)
build="${BUILD_DIR:-build-win}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
bin="$build/bin"
jobs="${UTILGIF_WIN32_JOBS:-6}"

# One Wine prefix per library cache; its first start takes a while. No Mono
# or Gecko: console programs need neither.
export WINEPREFIX="$(dirname "$prefix")/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== creating the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w  # the registry is written when the server stops
fi
# Keep one wineserver for the whole run instead of one per program, and stop
# it (only this prefix's) at the end.
wineserver -p 60 || true  # fails when one already serves this prefix
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

echo "== configure and build ($build)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$prefix" -DUTILGIF_WIN32_PREFIX="$prefix" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$bin" -DUTILGIF_BENCH=OFF \
  -DUTILGIF_WERROR="${UTILGIF_WERROR:-ON}" >/dev/null

# The compiler's runtime DLLs go next to the programs (before the build: it
# runs each test program to list its tests). Every module of the process then
# shares one libstdc++ and libgcc, so exceptions cross the DLL boundaries, and
# one C runtime heap, msvcrt.dll's.
mkdir -p "$bin"
gcc_dir=$(dirname "$(i686-w64-mingw32-g++-posix -print-libgcc-file-name)")
for dll in libstdc++-6.dll libgcc_s_dw2-1.dll; do cp -u "$gcc_dir/$dll" "$bin/"; done
cp -u "$(i686-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)" "$bin/"
cmake --build "$build" -j"$jobs"

echo "== export table of utilgif.dll"
exports=$(i686-w64-mingw32-objdump -p "$bin/utilgif.dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} NF == 0 {t=0} t {print $NF}')
echo "$exports" | c++filt
expected=9
count=$(echo "$exports" | grep -c . || true)
if [ "$count" -ne "$expected" ] || echo "$exports" | grep -qv '^_ZN4Util3GIF'; then
  echo "utilgif.dll exports $count names; expected exactly the $expected operations of Util::GIF" >&2
  exit 1
fi

echo "== tests under Wine"
failed=()
for exe in "$bin"/test_*.exe; do
  name=$(basename "$exe" .exe)
  if (cd "$build" && wine "$exe" --gtest_brief=1 >"$build/$name.log" 2>&1); then
    echo "passed  $name ($(grep -ho '[0-9]* tests\? from [0-9]* test suites\? ran' "$build/$name.log" | head -n1))"
  else
    echo "FAILED  $name (log: $build/$name.log)"
    cat "$build/$name.log"
    failed+=("$name")
  fi
done

echo "== demo under Wine"
demo="${DEMO_DIR:-$(mktemp -d)}"
# A "/..." path names the same directory under Wine (drive Z: is /).
(cd "$build" && wine "$bin/utilgif.exe" demo -o "$demo")
ls "$demo"

echo "== done in $(( $(date +%s) - start )) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed under Wine: ${failed[*]}" >&2
  exit 1
fi
