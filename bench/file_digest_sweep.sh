#!/usr/bin/env bash
# The file digest against the serial loop over a range of file sizes:
# file_digest_bench.sh once per size (cached and cold, interleaved rounds),
# then one table row per size with the medians of the times and of the
# per-round ratios of the program's digest to the serial loop.
#   bench/file_digest_sweep.sh [native|windows]   (default native)
# SIZES: the sizes in bytes or with an IEC suffix (default: 0 1K 1M-1 1M 1M+1
# 2M 4M 8M 16M-1 16M 64M 65M 128M 256M 2G, where 1M-1 is 1048575 bytes; 16M-1
# is the longest file read alone, 16M the shortest given a reader at once, 65M
# the first size past the switch of the rule before); ROUNDS: rounds for
# sizes under 64 MiB (default 31: their runs take milliseconds, and a shared
# machine's noise is as large), MID_ROUNDS up to 1 GiB (default 9), BIG_ROUNDS
# from 1 GiB (default 3). The last column but two is the median of the
# per-round ratios of the program's cold run to its cached run right after it.
# Each size's file is made anew and removed before the next.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-native}
read -ra sizes <<<"${SIZES:-0 1K 1M-1 1M 1M+1 2M 4M 8M 16M-1 16M 64M 65M 128M 256M 2G}"
rounds=${ROUNDS:-31}
mid_rounds=${MID_ROUNDS:-9}
big_rounds=${BIG_ROUNDS:-3}

bytes_of() {
  case $1 in
    *-1) echo $(($(numfmt --from=iec "${1%-1}") - 1)) ;;
    *+1) echo $(($(numfmt --from=iec "${1%+1}") + 1)) ;;
    *) numfmt --from=iec "$1" ;;
  esac
}

log=$(mktemp "${TMPDIR:-/tmp}/dropsum-file-digest-sweep.XXXXXX")
trap 'rm -f "$log"' EXIT
echo "$preset, pinned to $(nproc) of $(nproc --all) cores; per size: the load (1-minute average) when it started"
echo "| size | cached: ratio (ms against ms) | cold: ratio (ms against ms) | cold / cached | rounds | load |"
echo "|---|---|---|---|---|---|"
for size in "${sizes[@]}"; do
  bytes=$(bytes_of "$size")
  n=$rounds
  [ "$bytes" -lt $((64 << 20)) ] || n=$mid_rounds
  [ "$bytes" -lt $((1 << 30)) ] || n=$big_rounds
  load=$(cut -d' ' -f1 /proc/loadavg)
  out=$(SIZE=$bytes ROUNDS=$n WAYS="serial read-ahead" "$root/bench/file_digest_bench.sh" "$preset" 2>"$log") ||
    { cat "$log" >&2; exit 1; }
  # From the lines "PRESET CASE (...): WAY median T s[, median ratio to serial R]".
  cell() {
    awk -v c="$1" '
      function first_median(   i) { for (i = 1; i <= NF; i++) if ($i == "median") return $(i + 1) }
      $2 == c && / serial median / { s = first_median() }
      $2 == c && / read-ahead median / { t = first_median(); r = $NF }
      END { printf "%s (%.3f against %.3f)", r, t * 1000, s * 1000 }' <<<"$out"
  }
  cold_over_cached=$(awk '$2 == "cold/cached" && / read-ahead median / { printf "%.3f", $NF }' <<<"$out")
  echo "| $size | $(cell cached) | $(cell cold) | $cold_over_cached | $n | $load |"
done
