#!/usr/bin/env bash
# Two runs of one prefix from two TMPDIRs (Wine keeps a server's socket under
# $TMPDIR): one Wine server while both run, and nothing of the prefix after.
set -uo pipefail
. "$(dirname "$0")/common.sh"
unset DISPLAY
[ -z "$(prefix_pids "$CHECK_PREFIX")" ] || { echo "the prefix is in use; run this alone" >&2; exit 2; }
a=$(mktemp -d) b=$(mktemp -d)
trap 'rm -rf "$a" "$b"' EXIT

TMPDIR=$a "$CHECK_ROOT/scripts/wine-run.sh" "$CHECK_PREFIX" "$CHECK_BUILD/dropsum.exe" &
first=$!
dropsum=$(wait_windows_program "$CHECK_PREFIX" dropsum.exe 60)
sleep 2
sample "$CHECK_PREFIX" "$a/samples" &
sampler=$!
digest=$(TMPDIR=$b timeout 120 "$CHECK_ROOT/scripts/wine-run.sh" "$CHECK_PREFIX" "$CHECK_BUILD/digest-text.exe" \
  'Z:\etc\hostname' | tr -d '\r')
kill "$sampler"
wait "$sampler" 2>/dev/null
servers=$(sampled server "$a/samples")
echo "    Wine servers of the prefix seen while both ran: $servers; the second run printed: $digest"
check "the second run, from another TMPDIR, gives the digest" [ "$digest" = "$(md5sum </etc/hostname | cut -c1-32)" ]
check "one Wine server while both run" [ "$servers" -eq 1 ]
# The first run's program, ended from outside; its run then leaves.
kill "$dropsum"
timeout 30 tail --pid="$first" -f /dev/null
check "nothing of the prefix is left after both runs" wait_prefix_empty "$CHECK_PREFIX" 20
prefix_pids "$CHECK_PREFIX" | xargs -r kill 2>/dev/null  # whatever a failed check left behind
check_summary
