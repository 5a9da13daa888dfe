#!/usr/bin/env bash
# setup.sh - the 32-bit Windows toolchain and its libraries, for win/build-and-test.sh.
#
# Installs (when missing) Debian's i686 mingw-w64 cross compiler and Wine with
# its i386 part, then builds zlib, libpng and libjpeg-turbo from Debian's source
# packages and googletest from /usr/src/googletest, all as static libraries for
# i686-w64-mingw32. The result is cached under
#   ${UTILGIF_WIN32_CACHE:-/var/cache/utilgif-win32}/<key>/prefix
# where <key> is a hash of the package versions and of this script, so a second
# run with nothing changed only checks and prints the prefix.
#
# Prints the prefix directory as its last line of standard output; every other
# message goes to standard error.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
say() { echo "win/setup [${SECONDS} s]: $*" >&2; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_updated=0
apt_update() {
  [ $apt_updated -eq 1 ] && return 0
  say "apt-get update"
  $sudo apt-get update -qq >&2
  apt_updated=1
}
installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }

# --- packages --------------------------------------------------------------------
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  say "adding the i386 architecture (for wine32)"
  $sudo dpkg --add-architecture i386
  apt_updated=0
  apt_update
fi

packages=(cmake make g++-mingw-w64-i686 mingw-w64-i686-dev wine wine32:i386 dpkg-dev googletest)
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  apt_update
  say "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The posix-threads variant of the compiler, so std::thread and std::mutex exist.
CC=i686-w64-mingw32-gcc-posix
CXX=i686-w64-mingw32-g++-posix
command -v "$CXX" >/dev/null || { say "$CXX not found"; exit 1; }

# --- cache key -------------------------------------------------------------------
# The sources follow Debian's updates of these libraries; the installed binary
# packages' versions (cheap to read, unlike apt-cache) stand for them.
sources=(zlib libpng1.6 libjpeg-turbo)
version_of() { dpkg-query -W -f='${Version}\n' "$1" 2>/dev/null | head -n1 || true; }
# Of the toolchain file, the lines that choose the compilers and the system.
key_text="$(cat "$repo/win/setup.sh"; grep -E 'COMPILER|SYSTEM_|TRIPLE' "$repo/cmake/mingw-i686.cmake")
compiler $("$CXX" -dumpfullversion) $(dpkg-query -W -f='${Version}' g++-mingw-w64-i686) $(dpkg-query -W -f='${Version}' mingw-w64-i686-dev)
zlib $(version_of zlib1g)
libpng1.6 $(version_of libpng16-16)
libjpeg-turbo $(version_of libjpeg62-turbo)
googletest $(dpkg-query -W -f='${Version}' googletest)"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
cache_root="${UTILGIF_WIN32_CACHE:-/var/cache/utilgif-win32}"
cache="$cache_root/$key"
prefix="$cache/prefix"

if [ -f "$cache/done" ]; then
  echo "$prefix"
  exit 0
fi

# --- sources -----------------------------------------------------------------------
# apt-get source needs deb-src entries: mirror the Debian deb822 sources as
# deb-src when none are configured.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  src_list=/etc/apt/sources.list.d/utilgif-deb-src.sources
  say "adding deb-src entries in $src_list"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q 'deb.debian.org\|debian-security' "$f" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f"
    echo
  done | $sudo tee "$src_list" >/dev/null
  apt_updated=0
fi

work="$cache/work"
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
cd "$work"
# Newest version first; when an archive cannot serve a version's files (a
# mirror without the security pool), the next older one.
fetch_source() {
  local pkg=$1 v
  apt-get source --only-source -qq "$pkg" >&2 2>/dev/null && return 0
  for v in $(apt-cache madison "$pkg" | awk -F'|' '/Sources/ {gsub(/ /, "", $2); print $2}' | sort -u -r -V); do
    rm -rf ./*"${pkg}"* 2>/dev/null || true
    apt-get source --only-source -qq "$pkg=$v" >&2 2>/dev/null && { say "$pkg: using $v"; return 0; }
  done
  say "no source of $pkg could be fetched"
  return 1
}
[ -n "$(apt-cache showsrc zlib 2>/dev/null | sed -n '/^Package:/p')" ] || apt_update
# The three at once, each in a directory of its own.
pids=()
for s in "${sources[@]}"; do
  (mkdir -p "src-$s" && cd "src-$s" && fetch_source "$s") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

jobs="${UTILGIF_WIN32_JOBS:-$(nproc)}"
toolchain="$repo/cmake/mingw-i686.cmake"
# Ninja, where there is one, builds the targets of a library side by side.
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake_cross() {  # cmake_cross <source dir> <build dir> [options...]
  local src=$1 bld=$2
  shift 2
  cmake "${generator[@]}" -S "$src" -B "$bld" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DUTILGIF_WIN32_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >&2
  cmake --build "$bld" -j"$jobs" >&2
  cmake --install "$bld" >&2
}

# googletest, the longest of the four, builds beside the other three.
say "building googletest"
cmake_cross /usr/src/googletest build-gtest -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON &
gtest_pid=$!

say "building zlib"
zdir=$(find . -mindepth 2 -maxdepth 2 -type d -name 'zlib-*' | head -n1)
# Debian's zlib source has no Windows makefile; the library is its plain C files.
mkdir -p "$prefix/include" "$prefix/lib" zobj
pids=()
for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
  "$CC" -O2 -c "$zdir/$c.c" -o "zobj/$c.o" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
i686-w64-mingw32-ar rcs "$prefix/lib/libz.a" zobj/*.o
cp "$zdir/zlib.h" "$zdir/zconf.h" "$prefix/include/"

say "building libpng"
pdir=$(find . -mindepth 2 -maxdepth 2 -type d -name 'libpng*-*' | head -n1)
cmake_cross "$pdir" build-png -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"

say "building libjpeg-turbo"
jdir=$(find . -mindepth 2 -maxdepth 2 -type d -name 'libjpeg-turbo-*' | head -n1)
cmake_cross "$jdir" build-jpeg -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
  -DWITH_JPEG8=OFF -DCMAKE_SYSTEM_PROCESSOR=i686

wait "$gtest_pid"

rm -rf "$work"
touch "$cache/done"
# Builds for older keys are of no further use.
for old in "$cache_root"/*; do
  [ "$old" = "$cache" ] || [ ! -d "$old" ] || rm -rf "$old"
done
say "libraries ready in $prefix"
echo "$prefix"
