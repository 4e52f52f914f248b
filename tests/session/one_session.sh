#!/usr/bin/env bash
# ctest --preset windows -j 2 without a DISPLAY, its processes sampled: one
# Wine server and one Xvfb of the prefix for the whole run, and nothing of
# the prefix left within 10 s of ctest's end. Extra arguments go to ctest (-R ...).
set -uo pipefail
. "$(dirname "$0")/common.sh"
[ -z "$(prefix_pids "$CHECK_PREFIX")" ] || { echo "the prefix is in use; run this alone" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample "$CHECK_PREFIX" "$work/samples" &
sampler=$!
cd "$CHECK_ROOT" || exit 2
status=0
env -u DISPLAY ctest --preset windows -j 2 "$@" >"$work/ctest" 2>&1 || status=$?
{
  kill "$sampler"
  wait "$sampler"
} 2>/dev/null
servers=$(sampled server "$work/samples")
displays=$(sampled Xvfb "$work/samples")
grep -E 'tests passed|Total Test time' "$work/ctest" | sed 's/^/    ctest: /'
echo "    Wine servers of the prefix seen: $servers; Xvfbs: $displays"
check "ctest passes" [ "$status" -eq 0 ]
check "one Wine server for the whole run" [ "$servers" -eq 1 ]
check "one Xvfb for the whole run" [ "$displays" -eq 1 ]
# The session lingers a few seconds after its last run.
check "nothing of the prefix is left within 10 s of ctest's end" wait_prefix_empty "$CHECK_PREFIX" 10
wait_prefix_empty "$CHECK_PREFIX" 20 >/dev/null  # whatever a failed check left, given a while to end
check_summary
