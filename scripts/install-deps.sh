#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need, if any is missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ make pkg-config clang-19
  libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 lld-19
  wine wine64 fonts-wine xvfb fonts-wqy-zenhei fonts-arphic-uming
  x11-utils imagemagick libx11-dev libxtst-dev
)
missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
