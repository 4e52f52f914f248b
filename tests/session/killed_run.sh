#!/usr/bin/env bash
# The last run of the prefix killed outright (SIGKILL, so no trap of its own
# runs): the session ends by itself within 15 s, with the Dropsum that run
# had open, and leaves nothing for the next run to end.
set -uo pipefail
. "$(dirname "$0")/common.sh"
unset DISPLAY
[ -z "$(prefix_pids "$CHECK_PREFIX")" ] || { echo "the prefix is in use; run this alone" >&2; exit 2; }
"$CHECK_ROOT/scripts/wine-run.sh" "$CHECK_PREFIX" "$CHECK_BUILD/dropsum.exe" &
run=$!
dropsum=$(wait_windows_program "$CHECK_PREFIX" dropsum.exe 60)
check "Dropsum runs" [ -n "$dropsum" ]
sleep 2
{
  kill -KILL "$run"
  wait "$run"
} 2>/dev/null
check "the session ends within 15 s, with the Dropsum of the killed run" wait_prefix_empty "$CHECK_PREFIX" 15
prefix_pids "$CHECK_PREFIX" | xargs -r kill 2>/dev/null  # whatever a failed check left behind
check_summary
