#!/usr/bin/env bash
# Digest speed of digest-text on a 1 GiB file held in the page cache,
# against md5sum and openssl, with the ratios between them.
#   bench/digest_text_bench.sh [DIGEST_TEXT]   (default build/native/digest-text)
# RUNS sets the number of timed runs per tool (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
digest_text=${1:-$root/build/native/digest-text}
runs=${RUNS:-5}
[ -x "$digest_text" ] || { echo "no digest-text at $digest_text (build the native preset)" >&2; exit 2; }

file=$(mktemp "${TMPDIR:-/tmp}/dropsum-bench.XXXXXX")
trap 'rm -f "$file"' EXIT
head -c 1G /dev/urandom >"$file"
cat "$file" >/dev/null  # warm the page cache

names=(digest-text md5sum openssl)
digest_text_command=("$digest_text" "$file")
md5sum_command=(md5sum "$file")
openssl_command=(openssl dgst -md5 "$file")
# Each tool's command is an array named after it, so that no path is split.
run_tool() {
  local -n command=${1//-/_}_command
  "${command[@]}" >/dev/null
}
# The command as one shell line, every word quoted (hyperfine runs it in a shell).
quoted_command() {
  local -n command=${1//-/_}_command
  printf '%q ' "${command[@]}"
}

# The same digest from all three, or the timings mean nothing.
ours=$("${digest_text_command[@]}")
[ "$ours" = "$(md5sum "$file" | cut -d' ' -f1)" ] || { echo "digest differs from md5sum" >&2; exit 1; }
[ "$ours" = "$(openssl dgst -md5 -r "$file" | cut -d' ' -f1)" ] || { echo "digest differs from openssl" >&2; exit 1; }

# Seconds per run for each command, in the order of names.
seconds=()
if command -v hyperfine >/dev/null; then
  csv=$(mktemp)
  quoted=()
  for name in "${names[@]}"; do quoted+=("$(quoted_command "$name")"); done
  hyperfine --warmup 1 --runs "$runs" --export-csv "$csv" "${quoted[@]}" >&2
  mapfile -t seconds < <(awk -F, 'NR > 1 { print $2 }' "$csv")  # mean
  rm -f "$csv"
  statistic=mean
else
  for name in "${names[@]}"; do
    best=
    for ((run = 0; run < runs; run++)); do
      start=$(date +%s%N)
      run_tool "$name"
      elapsed=$(($(date +%s%N) - start))
      if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
    done
    seconds+=("$(awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }')")
  done
  statistic="best of $runs"
fi

echo "1 GiB from the page cache, $statistic:"
for i in "${!names[@]}"; do
  awk -v name="${names[$i]}" -v s="${seconds[$i]}" 'BEGIN { printf "  %-12s %7.3f s  %7.1f MiB/s\n", name, s, 1024 / s }'
done
awk -v ours="${seconds[0]}" -v md5sum="${seconds[1]}" -v openssl="${seconds[2]}" 'BEGIN {
  printf "  digest-text / md5sum  = %.2f\n", ours / md5sum
  printf "  digest-text / openssl = %.2f\n", ours / openssl
}'
