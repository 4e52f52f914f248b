#!/usr/bin/env bash
# Window-thread round trips under Wine, with and without eight 1 GiB workers.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset windows >/dev/null
cmake --build --preset windows --target round_trip_bench_win32
scripts/wine-run.sh "$PWD/build/windows/wineprefix" build/windows/bench/round_trip_bench_win32.exe
