#!/usr/bin/env bash
# The file digest read ahead of the hash against the serial loop it replaced,
# on one file, in interleaved rounds: cold (the file evicted from the page
# cache with fsync and POSIX_FADV_DONTNEED before every run), then cached.
# Ends with the medians of the per-round ratios read-ahead / serial.
#   bench/file_digest_bench.sh [native|windows]   (default native)
# SIZE sets the file's size (default 2G), ROUNDS the rounds per case (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-native}
size=${SIZE:-2G}
rounds=${ROUNDS:-5}
cd "$root"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target file_digest_bench >/dev/null

dir=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-file-digest-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
needed=$(numfmt --from=iec "$size")
available=$(($(df --output=avail -B1 "$dir" | tail -1)))
[ "$available" -gt $((needed + (1 << 30))) ] || { echo "not enough free space in $dir for $size" >&2; exit 1; }
file=$dir/data.bin
head -c "$size" /dev/urandom >"$file"
evict() { dd of="$file" oflag=nocache conv=notrunc,fdatasync count=0 status=none; }
evict  # written back now, not inside a timed run

if [ "$preset" = windows ]; then
  if [ -z "${DISPLAY:-}" ]; then
    . scripts/xvfb.sh
    start_private_xvfb
  fi
  program=(scripts/wine-run.sh "$root/build/windows/wineprefix" build/windows/bench/file_digest_bench.exe)
  target="Z:${file//\//\\}"
else
  program=(build/native/bench/file_digest_bench)
  target=$file
fi

# run WAY: seconds of one digest; every run must give the file's digest.
expected=$(md5sum "$file" | cut -d' ' -f1)
run() {
  local out
  out=$("${program[@]}" "$1" "$target" | tr -d '\r')
  [ "${out#* }" = "$expected" ] || { echo "$1 gave '${out#* }', md5sum $expected" >&2; exit 1; }
  echo "${out%% *}"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run read-ahead >/dev/null  # the first run of a program may load more than the later ones
for case in cold cached; do
  ratios=() serial_times=() ahead_times=()
  [ "$case" = cached ] && cat "$file" >/dev/null
  for ((round = 0; round < rounds; round++)); do
    # Alternate which way goes first, so neither always follows the other.
    if ((round % 2)); then order=(read-ahead serial); else order=(serial read-ahead); fi
    for way in "${order[@]}"; do
      [ "$case" = cold ] && evict
      seconds=$(run "$way")
      if [ "$way" = serial ]; then serial=$seconds; else ahead=$seconds; fi
    done
    serial_times+=("$serial") ahead_times+=("$ahead")
    ratios+=("$(awk -v a="$ahead" -v s="$serial" 'BEGIN { printf "%.4f", a / s }')")
    echo "$case round $round: serial $serial s, read-ahead $ahead s, ratio ${ratios[-1]}" >&2
  done
  printf '%s %s (%s, %d rounds): serial median %.3f s, read-ahead median %.3f s, median ratio %.3f\n' \
    "$preset" "$case" "$size" "$rounds" \
    "$(printf '%s\n' "${serial_times[@]}" | median)" "$(printf '%s\n' "${ahead_times[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
done
