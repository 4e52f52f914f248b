#!/usr/bin/env bash
# The file digest read ahead of the hash against the serial loop it replaced,
# on one file, in interleaved rounds: each way cold (the file evicted from the
# page cache with fsync and POSIX_FADV_DONTNEED), then at once cached. Ends
# with the medians of the times and of the per-round ratios to serial, and of
# each way's per-round ratios of its cold run to its cached one.
#   bench/file_digest_bench.sh [native|windows]   (default native)
# SIZE sets the file's size (default 2G), ROUNDS the rounds per case (default 5),
# WAYS the ways compared (default "serial read-ahead"; also read-ahead-N for a
# ring of N buffers, e.g. WAYS="serial read-ahead-2 read-ahead-3 read-ahead").
# The ratios are to serial, so without serial in WAYS only the times are shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-native}
size=${SIZE:-2G}
rounds=${ROUNDS:-5}
read -ra ways <<<"${WAYS:-serial read-ahead}"
[ ${#ways[@]} -gt 0 ] || { echo "WAYS names no way to run" >&2; exit 2; }
with_serial=
for way in "${ways[@]}"; do [ "$way" != serial ] || with_serial=yes; done
cd "$root"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target file_digest_bench >/dev/null

dir=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-file-digest-bench.XXXXXX")
. scripts/wine-session.sh
cleanup() {
  rm -rf "$dir"
  wine_session_leave
}
trap cleanup EXIT
needed=$(numfmt --from=iec "$size")
available=$(($(df --output=avail -B1 "$dir" | tail -1)))
[ "$available" -gt $((needed + (1 << 30))) ] || { echo "not enough free space in $dir for $size" >&2; exit 1; }
file=$dir/data.bin
head -c "$size" /dev/urandom >"$file"
evict() { dd of="$file" oflag=nocache conv=notrunc,fdatasync count=0 status=none; }
evict  # written back now, not inside a timed run

if [ "$preset" = windows ]; then
  # One session for every run, so that the Wine server stays up between them.
  wine_session_join "$root/build/windows/wineprefix"
  program=(wine_session_wine build/windows/bench/file_digest_bench.exe)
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
# shellcheck source=stats.sh
. "$root/bench/stats.sh"

run read-ahead >/dev/null  # the first run of a program may load more than the later ones
declare -A times=() ratios=() cold_over_cached=()
for ((round = 0; round < rounds; round++)); do
  # Each round starts one way further on, so that no way always follows the
  # same one. Each way runs cold, then at once cached (its cold run has just
  # read the file into the page cache): a machine whose speed drifts over the
  # minutes of a run changes both alike.
  for ((i = 0; i < ${#ways[@]}; i++)); do
    way=${ways[(i + round) % ${#ways[@]}]}
    evict
    cold=$(run "$way")
    cached=$(run "$way")
    times[cold:$way]+="$cold "
    times[cached:$way]+="$cached "
    cold_over_cached[$way]+="$(awk -v c="$cold" -v h="$cached" 'BEGIN { printf "%.4f", c / h }') "
  done
  for case in cold cached; do
    line="$case round $round:"
    [ -z "$with_serial" ] || serial=$(echo ${times[$case:serial]} | awk '{ print $NF }')
    for way in "${ways[@]}"; do
      seconds=$(echo ${times[$case:$way]} | awk '{ print $NF }')
      line+=" $way $seconds s"
      [ -z "$with_serial" ] || [ "$way" = serial ] ||
        ratios[$case:$way]+="$(awk -v a="$seconds" -v s="$serial" 'BEGIN { printf "%.4f", a / s }') "
    done
    echo "$line" >&2
  done
done
for case in cold cached; do
  for way in "${ways[@]}"; do
    printf '%s %s (%s, %d rounds): %s median %.4g s' "$preset" "$case" "$size" "$rounds" "$way" \
      "$(printf '%s\n' ${times[$case:$way]} | median)"
    [ -z "$with_serial" ] || [ "$way" = serial ] ||
      printf ', median ratio to serial %.3f' "$(printf '%s\n' ${ratios[$case:$way]} | median)"
    echo
  done
done
for way in "${ways[@]}"; do
  printf '%s cold/cached (%s, %d rounds): %s median ratio %.3f\n' "$preset" "$size" "$rounds" "$way" \
    "$(printf '%s\n' ${cold_over_cached[$way]} | median)"
done
