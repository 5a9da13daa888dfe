#!/usr/bin/env bash
# build-and-test.sh - builds utilgif as a 32-bit Windows DLL with the mingw-w64
# cross compiler, runs the whole test suite under Wine, then the tool's demo.
#
# Environment: BUILD_DIR (default build-win), UTILGIF_WERROR (default ON),
# UTILGIF_WIN32_JOBS (default: the number of processors), DEMO_DIR (default: a
# temporary directory), UTILGIF_WIN32_CACHE (see setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
# Each step says how long the run has taken so far.
step() { echo "== [${SECONDS} s] $*"; }

prefix=$(bash win/setup.sh | tail -n1)
build="${BUILD_DIR:-build-win}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
bin="$build/bin"
jobs="${UTILGIF_WIN32_JOBS:-$(nproc)}"
generator=()
command -v ninja >/dev/null && [ ! -f "$build/Makefile" ] && generator=(-G Ninja)

# One Wine prefix per library cache; its first start takes a while. No Mono
# or Gecko: console programs need neither.
export WINEPREFIX="$(dirname "$prefix")/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
# One wineserver, with Wine's own services, for the whole run, and stopped
# (only this prefix's) at the end. The services start with the first program;
# that first program runs here with its output to /dev/null, since a service
# would otherwise inherit and hold open the output pipe of whatever program
# started it (ctest waits for that pipe to close). This goes on beside the
# build, which runs no Windows program.
wine_ready() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    step "creating the Wine prefix $WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w  # the registry is written when the server stops
  fi
  wineserver -p || true  # fails when one already serves this prefix
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine_ready &
wine_pid=$!

step "configure and build ($build)"
# The Linux build's optimisation (and so its warnings), without the debug
# information, which takes a quarter of the compile time and serves nothing here.
cmake "${generator[@]}" -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_PREFIX_PATH="$prefix" -DUTILGIF_WIN32_PREFIX="$prefix" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$bin" -DUTILGIF_BENCH=OFF \
  -DUTILGIF_WERROR="${UTILGIF_WERROR:-ON}" >/dev/null

# The compiler's runtime DLLs go next to the programs. Every module of the
# process then shares one libstdc++ and libgcc, so exceptions cross the DLL
# boundaries, and one C runtime heap, msvcrt.dll's. (The install puts them
# beside the installed DLLs too.)
mkdir -p "$bin"
for dll in libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll; do
  cp -u "$(i686-w64-mingw32-g++-posix -print-file-name=$dll)" "$bin/"
done
cmake --build "$build" -j"$jobs"

wait "$wine_pid"

step "export table of utilgif.dll"
exports=$(i686-w64-mingw32-objdump -p "$bin/utilgif.dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} NF == 0 {t=0} t {print $NF}')
echo "$exports" | c++filt
# The 11 operations of Util::GIF (Merge also on const lists) and the 9 that
# also tell why they failed (utilgif_reasons.h); the 13 functions of the C
# interface, each under its stdcall name and its plain one.
expected=46
count=$(echo "$exports" | grep -c . || true)
if [ "$count" -ne "$expected" ] || echo "$exports" | grep -qvE '^(_ZN4Util3GIF|utilgif_)'; then
  echo "utilgif.dll exports $count names; expected exactly the 20 operations of Util::GIF and the 26 names of the C interface" >&2
  exit 1
fi

step "tests under Wine"
# Each test program is one ctest test here (tests/CMakeLists.txt), beside the
# corpus replays and the install smoke test; ctest runs them under Wine.
# Wine itself now and then crashes a program as it exits, after every test
# in it has passed (about one short run in a hundred, so a few percent of
# whole runs): a program that fails is run again, up to three times in all.
# A real failure fails every time.
status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" --repeat until-pass:3 || status=$?
log="$build/Testing/Temporary/LastTest.log"
if [ -f "$log" ]; then
  # The cases inside the test programs, from their closing lines.
  awk '/^\[==========\] [0-9]+ tests? from/ {ran += $2}
       /^\[  PASSED  \] [0-9]+ test/ {passed += $4}
       /^\[  SKIPPED \] [0-9]+ test/ {skipped += $4}
       /^\[  FAILED  \] [0-9]+ test/ {failed += $4}
       END {printf "test cases under Wine: %d ran, %d passed, %d skipped, %d failed\n", ran, passed, skipped, failed}' "$log"
fi

step "demo under Wine"
demo="${DEMO_DIR:-$(mktemp -d)}"
# A "/..." path names the same directory under Wine (drive Z: is /).
(cd "$build" && wine "$bin/utilgif.exe" demo -o "$demo" </dev/null)
ls "$demo"

step "done"
exit $status
