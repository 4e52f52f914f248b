#!/usr/bin/env bash
# Whole-process time of digest-text on files held in the page cache, against
# md5sum and openssl dgst -md5, in interleaved rounds (each round starts one
# tool further on); per size the median times and the medians of the
# per-round ratios of digest-text to each peer and to the faster of the two.
#   bench/digest_text_bench.sh [DIGEST_TEXT [OTHER_DIGEST_TEXT]]
# DIGEST_TEXT defaults to build/native/digest-text; OTHER_DIGEST_TEXT, another
# build of it (an earlier revision, say), joins the rounds as "other", with
# its ratio to DIGEST_TEXT. SIZES sets the file sizes (default "64M 1G"),
# ROUNDS the rounds (default 9). Run it pinned, as
# `taskset -c 12-14 bench/digest_text_bench.sh`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
digest_text=${1:-$root/build/native/digest-text}
other=${2:-}
read -ra sizes <<<"${SIZES:-64M 1G}"
rounds=${ROUNDS:-9}
[ -x "$digest_text" ] || { echo "no digest-text at $digest_text (build the native preset)" >&2; exit 2; }
[ -z "$other" ] || [ -x "$other" ] || { echo "no digest-text at $other" >&2; exit 2; }

file=$(mktemp "${TMPDIR:-/tmp}/dropsum-bench.XXXXXX")
trap 'rm -f "$file"' EXIT

names=(digest-text md5sum openssl)
[ -z "$other" ] || names+=(other)
digest_text_command=("$digest_text" "$file")
md5sum_command=(md5sum "$file")
openssl_command=(openssl dgst -md5 "$file")
other_command=("$other" "$file")
# Each tool's command is an array named after it, so that no path is split.
nanoseconds_of() {
  local -n command=${1//-/_}_command
  local start
  start=$(date +%s%N)
  "${command[@]}" >/dev/null
  echo $(($(date +%s%N) - start))
}
# shellcheck source=stats.sh
. "$root/bench/stats.sh"

echo "pinned to $(nproc) of $(nproc --all) cores; median of $rounds interleaved rounds, whole processes, files in the page cache"
for size in "${sizes[@]}"; do
  head -c "$size" /dev/urandom >"$file"
  cat "$file" >/dev/null  # into the page cache
  # The same digest from all, or the timings mean nothing.
  expected=$(md5sum "$file" | cut -d' ' -f1)
  for tool in digest_text other; do
    [ "$tool" = digest_text ] || [ -n "$other" ] || continue
    words=${tool}_command[@]
    [ "$("${!words}")" = "$expected" ] || { echo "$tool's digest differs from md5sum" >&2; exit 1; }
  done
  [ "$(openssl dgst -md5 -r "$file" | cut -d' ' -f1)" = "$expected" ] || { echo "openssl's digest differs" >&2; exit 1; }
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  declare -A times=()
  ratios_md5sum="" ratios_openssl="" ratios_peer="" ratios_other=""
  for ((round = 0; round < rounds; round++)); do
    declare -A this=()
    for ((i = 0; i < ${#names[@]}; i++)); do
      name=${names[(i + round) % ${#names[@]}]}
      this[$name]=$(nanoseconds_of "$name")
      times[$name]+="${this[$name]} "
    done
    ours=${this[digest-text]}
    ratios_md5sum+="$(awk -v a="$ours" -v b="${this[md5sum]}" 'BEGIN { print a / b }') "
    ratios_openssl+="$(awk -v a="$ours" -v b="${this[openssl]}" 'BEGIN { print a / b }') "
    ratios_peer+="$(awk -v a="$ours" -v b="${this[md5sum]}" -v c="${this[openssl]}" 'BEGIN { print a / (b < c ? b : c) }') "
    [ -z "$other" ] || ratios_other+="$(awk -v a="$ours" -v b="${this[other]}" 'BEGIN { print a / b }') "
    unset this
  done
  echo "$size (load $load_before, then $(cut -d' ' -f1 /proc/loadavg)):"
  for name in "${names[@]}"; do
    printf '  %-12s median %8.2f ms\n' "$name" "$(printf '%s\n' ${times[$name]} | median | awk '{ print $1 / 1e6 }')"
  done
  printf '  digest-text / md5sum %.3f, / openssl %.3f, / the faster of the two %.3f' \
    "$(printf '%s\n' $ratios_md5sum | median)" "$(printf '%s\n' $ratios_openssl | median)" \
    "$(printf '%s\n' $ratios_peer | median)"
  [ -z "$other" ] || printf ', / other %.3f' "$(printf '%s\n' $ratios_other | median)"
  echo
  unset times
done
