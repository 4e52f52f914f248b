#!/usr/bin/env bash
# Drop-to-digest latency, from outside: the time from the XDND drop (the
# mouse button let go) until the digest box shows the digest, for a 1 KiB
# and a 1 GiB file in the page cache; median of RUNS drops each. Beside it,
# the wall time of digest-text.exe on the same file (a whole Wine process:
# start-up included, which the 1 KiB row shows).
#   drop_latency.sh [BUILD_DIR] [RUNS]
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_setup "${1:-}"
runs=${2:-5}

dropsum_start "$build/dropsum.exe"
echo "size  drop-to-digest median (s)  digest-text.exe median (s)  runs"
for size in 1K 1G; do
  # Two files taking turns, so that every drop changes the name shown.
  files=("$(bench_file "a-$size.bin" "$size")" "$(bench_file "b-$size.bin" "$size")")
  latencies=()
  tool_times=()
  for ((run = 0; run < runs; run++)); do
    file=${files[run % 2]}
    name=$(basename "$file")
    probe wait-result --window "$DROPSUM_HWND" --file "$name" --timeout 120 >"$bench_out/shown" &
    watcher=$!
    sleep 1  # the watcher is polling before the drop
    sent=$(user drop "$DROPSUM_XWINDOW" "$file" | awk '/^drop-sent /{print $2}')
    wait "$watcher"
    shown=$(awk '/^shown-at /{print $2}' "$bench_out/shown")
    latencies+=("$(awk -v a="$sent" -v b="$shown" 'BEGIN { printf "%.4f", b - a }')")
    start=$(date +%s.%N)
    windows_file=$(windows_path "$file")
    "$bench_root/scripts/wine-run.sh" "$build/wineprefix" "$build/digest-text.exe" "$windows_file" >/dev/null
    tool_times+=("$(seconds_since "$start")")
  done
  printf '%-5s %-27s %-27s %s\n' "$size" "$(printf '%s\n' "${latencies[@]}" | median)" \
    "$(printf '%s\n' "${tool_times[@]}" | median)" "$runs"
  echo "      each drop: ${latencies[*]}"
done
user close "$DROPSUM_XWINDOW"
dropsum_wait_exit 20
