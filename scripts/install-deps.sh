#!/usr/bin/env bash
# Installs the Debian packages that one use of the project needs, if any is
# missing:
#   install-deps.sh build   building dropsum.exe (the README's build-only commands)
#   install-deps.sh release that and Python, whose zipfile writes the release zip
#   install-deps.sh run     building and running it, and the run script's demo
#   install-deps.sh [test]  all of that and what every preset's tests need
set -euo pipefail
build=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
release=("${build[@]}" python3)
# Wine with its fonts and the dialog's Chinese font; Python for the Wine
# session's supervisor; xdpyinfo to check a display; for the demo a private
# Xvfb, screenshots, and x11-user, a native X program.
run=(
  "${release[@]}" wine wine64 fonts-wine fonts-wqy-zenhei fonts-arphic-uming x11-utils
  xvfb imagemagick g++ libx11-dev libxtst-dev
)
# The second compiler and linker, GoogleTest for both builds, the native
# tests' and benchmarks' reference libraries.
test=(
  "${run[@]}" make pkg-config clang-19 lld-19
  libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev
)
[ $# -le 1 ] || set -- usage
case ${1:-test} in
  build) packages=("${build[@]}") ;;
  release) packages=("${release[@]}") ;;
  run) packages=("${run[@]}") ;;
  test) packages=("${test[@]}") ;;
  *)
    echo "usage: install-deps.sh [build|release|run|test]" >&2
    exit 2
    ;;
esac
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
