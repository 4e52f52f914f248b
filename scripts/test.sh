#!/usr/bin/env bash
# Installs what is missing, then builds every preset and runs all its tests:
# native, native-clang, native-asan, native-tsan and windows (under Wine, on
# a private Xvfb). Wine's server and the Xvfb end on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. scripts/xvfb.sh

cleanup() {
  WINEPREFIX=$PWD/build/windows/wineprefix wineserver -k 2>/dev/null || true
  stop_private_xvfb
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
start_private_xvfb

jobs=${JOBS:-$(nproc)}  # JOBS: fewer, on a shared machine
for preset in native native-clang native-asan native-tsan windows windows-clang; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
