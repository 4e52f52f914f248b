#!/usr/bin/env bash
# Window responsiveness while digests run: four 1 GiB files dropped in a
# row (only the newest is shown, all four are read), then WM_NULL round
# trips from another process for as long as the jobs run. The goal: the
# worst round trip stays under 50 ms. A second figure covers the drops too
# (Wine's own drop handling runs on the window thread).
#   busy_round_trips.sh [BUILD_DIR]
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_setup "${1:-}"
GOAL_US=50000

files=()
for i in 1 2 3 4; do files+=("$(bench_file "busy-$i.bin" 1G)"); done
dropsum_start "$build/dropsum.exe"
sleep 1
idle=$(dropsum_thread_count)

probe round-trips --window "$DROPSUM_HWND" --seconds 12 >"$bench_out/whole" &
whole=$!
sleep 1
for file in "${files[@]}"; do drop "$file"; done
probe round-trips --window "$DROPSUM_HWND" --seconds 1 >"$bench_out/busy" &
busy=$!
busy_threads=$(dropsum_thread_count)
wait "$busy"
still=$(dropsum_thread_count)
wait_result busy-4.bin 120 >/dev/null
wait "$whole"

echo "threads: $idle idle, $busy_threads right after the four drops, $still when the busy sample ended"
echo "while the four jobs run:    $(cat "$bench_out/busy")"
echo "drops and jobs, 12 s total: $(cat "$bench_out/whole")"
worst=$(awk '{ for (i = 1; i <= NF; i++) if ($i == "worst-us") print $(i + 1) }' "$bench_out/busy")
user close "$DROPSUM_XWINDOW"
dropsum_wait_exit 20
if [ "$still" -le "$idle" ]; then
  echo "the jobs ended before the sample did: the figure does not show a busy window" >&2
  exit 1
fi
if [ "$worst" -lt "$GOAL_US" ]; then echo "goal met: worst $worst us < $GOAL_US us"; else echo "goal missed: worst $worst us"; exit 1; fi
