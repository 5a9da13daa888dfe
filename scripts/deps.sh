#!/usr/bin/env bash
# deps.sh - installs the Debian packages that a step needs, when any is missing.
# Usage: deps.sh build|test|fuzz|bench
set -euo pipefail

packages=(cmake make g++ pkg-config libpng-dev libjpeg62-turbo-dev zlib1g-dev)
case "${1:-build}" in
  build) ;;
  test) packages+=(libgtest-dev libgmock-dev python3-pil imagemagick gifsicle) ;;
  fuzz) packages+=(clang libclang-rt-14-dev llvm-14) ;;  # llvm-14: llvm-symbolizer, for readable stacks
  bench) packages+=(libbenchmark-dev libgif-dev gifsicle imagemagick pngquant python3-pil ffmpeg) ;;
  *) echo "deps.sh: unknown step '$1'" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing Debian packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
