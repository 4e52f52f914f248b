#!/usr/bin/env bash
# Wall time of digest-text on one small file, this tree's build against the
# build of an earlier revision, runs interleaved; medians and their ratio.
#   bench/digest_text_small_bench.sh REVISION [native|windows]
# The earlier revision is built from `git archive` in a temporary directory.
# RUNS sets the runs per program (default 101 native, 21 windows), SIZE the
# file's size (default 1K).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
revision=${1:?usage: digest_text_small_bench.sh REVISION [native|windows]}
preset=${2:-native}
size=${SIZE:-1K}
cd "$root"

work=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-small-bench.XXXXXX")
. scripts/wine-session.sh
cleanup() {
  rm -rf "$work"
  wine_session_leave
}
trap cleanup EXIT
mkdir "$work/base"
git archive "$revision" | tar -x -C "$work/base"
for tree in "$work/base" "$root"; do
  (cd "$tree" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --target digest-text >/dev/null)
done
file=$work/small.bin
head -c "$size" /dev/urandom >"$file"

if [ "$preset" = windows ]; then
  runs=${RUNS:-21}
  # Timed straight through wine, in the prefix's session (a server kept up).
  wine_session_join "$root/build/windows/wineprefix"
  programs=("$work/base/build/windows/digest-text.exe" "$root/build/windows/digest-text.exe")
  launch=(wine_session_wine)
  target="Z:${file//\//\\}"
else
  runs=${RUNS:-101}
  programs=("$work/base/build/native/digest-text" "$root/build/native/digest-text")
  launch=()
  target=$file
fi
expected=$(md5sum "$file" | cut -d' ' -f1)
for program in "${programs[@]}"; do
  out=$("${launch[@]}" "$program" "$target" | tr -d '\r')
  [ "$out" = "$expected" ] || { echo "$program gave '$out', md5sum $expected" >&2; exit 1; }
done

# shellcheck source=stats.sh
. "$root/bench/stats.sh"
times=("" "")
for ((run = 0; run < runs; run++)); do
  for i in $((run % 2)) $((1 - run % 2)); do  # alternate which goes first
    start=$(date +%s%N)
    "${launch[@]}" "${programs[$i]}" "$target" >/dev/null
    times[$i]+="$(($(date +%s%N) - start)) "
  done
done
base=$(printf '%s\n' ${times[0]} | median)
ours=$(printf '%s\n' ${times[1]} | median)
awk -v b="$base" -v o="$ours" -v p="$preset" -v r="$revision" -v n="$runs" -v s="$size" 'BEGIN {
  printf "%s digest-text on a %s file, median of %d runs: %s %.2f ms, this tree %.2f ms, ratio %.3f\n", p, s, n, r, b / 1e6, o / 1e6, o / b
}'
