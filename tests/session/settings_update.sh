#!/usr/bin/env bash
# The prefix's settings brought up to date while a Dropsum of the prefix is
# open. "marker" (the default): their marker gone, as after a bump of its
# version; a digest-text run finishes, the open window stays open, and the
# settings are marked made once the session has ended (its server saved them).
# "removed": the prefix removed, as the README advises for a broken one; a
# digest-text run makes the prefix anew, in a session of its own, and
# finishes while the open window, in the old session, stays open.
set -uo pipefail
. "$(dirname "$0")/common.sh"
case=${1:-marker}
unset DISPLAY
[ -z "$(prefix_pids "$CHECK_PREFIX")" ] || { echo "the prefix is in use; run this alone" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected=$(md5sum </etc/hostname | cut -c1-32)

"$CHECK_ROOT/scripts/wine-run.sh" "$CHECK_PREFIX" "$CHECK_BUILD/dropsum.exe" &
first=$!
dropsum=$(wait_windows_program "$CHECK_PREFIX" dropsum.exe 60)
sleep 2
marker=$(ls -d "$CHECK_PREFIX"/.dropsum-ready-* | grep -v '\.pending$')
if [ "$case" = removed ]; then rm -rf "$CHECK_PREFIX"; else rm -f "$marker"; fi
start=$SECONDS
timeout 180 "$CHECK_ROOT/scripts/wine-run.sh" "$CHECK_PREFIX" "$CHECK_BUILD/digest-text.exe" 'Z:\etc\hostname' \
  >"$work/out" 2>"$work/err"
digest=$(tr -d '\r' <"$work/out")
echo "    the digest-text run took $((SECONDS - start)) s and printed: ${digest:-nothing}; on standard error:"
sed 's/^/      /' "$work/err"
check "the digest-text run gives its digest" [ "$digest" = "$expected" ]
check "the open Dropsum still runs" kill -0 "$dropsum"
kill "$dropsum" 2>/dev/null
timeout 30 tail --pid="$first" -f /dev/null
check "nothing of the prefix is left after both runs" wait_prefix_empty "$CHECK_PREFIX" 20
# Settings brought into a running session are marked once its server has saved them, at its end.
check "the settings are marked up to date again" [ -f "$marker" ]
check_summary
