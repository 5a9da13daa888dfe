#!/usr/bin/env bash
# deps.sh - installs the Debian packages that a step needs, when any is missing.
# Usage: deps.sh build|test|fuzz|bench
# Another process holding the package manager's lock (an unattended upgrade, a
# second build) is waited for, up to DEPS_LOCK_WAIT seconds (default 600).
set -euo pipefail

packages=(cmake make g++ pkg-config libpng-dev libjpeg62-turbo-dev zlib1g-dev)
case "${1:-build}" in
  build) ;;
  # The Python package's tests: pytest, and what `pip install --no-build-isolation` builds with.
  test) packages+=(libgtest-dev libgmock-dev python3-pil imagemagick gifsicle python3-pytest python3-pip
                   python3-setuptools python3-wheel) ;;
  fuzz) packages+=(clang libclang-rt-14-dev llvm-14) ;;  # llvm-14: llvm-symbolizer, for readable stacks
  bench) packages+=(libbenchmark-dev libgif-dev gifsicle imagemagick pngquant python3-pil ffmpeg) ;;
  *) echo "deps.sh: unknown step '$1'" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

wait_limit="${DEPS_LOCK_WAIT:-600}"
poll="${DEPS_LOCK_POLL:-5}"
deadline=$((SECONDS + wait_limit))

# Runs apt-get with the arguments; while it fails because another process
# holds a lock of the package manager, tries again every $poll seconds until
# the deadline. apt waits for dpkg's own lock itself (DPkg::Lock::Timeout),
# but not for the lock of its package lists.
apt() {
  local err rc said=""
  err=$(mktemp)
  while :; do
    rc=0
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout="$wait_limit" "$@" 2>"$err" || rc=$?
    if [ "$rc" -eq 0 ]; then rm -f "$err"; return 0; fi
    if ! grep -qiE 'could not get lock|unable to (acquire|lock)|another process' "$err" || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$err" >&2
      rm -f "$err"
      return "$rc"
    fi
    [ -n "$said" ] || echo "deps.sh: another process holds the package manager's lock; waiting (up to ${wait_limit} s)" >&2
    said=1
    sleep "$poll"
  done
}

echo "Installing Debian packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt update -qq
apt install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
