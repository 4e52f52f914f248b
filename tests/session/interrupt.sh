#!/usr/bin/env bash
# scripts/run.sh on a display (an Xvfb of this check's own, standing in for
# yours), then what Ctrl-C in its terminal does: SIGINT to its process group.
# The window must close and the script end within 15 s, leaving nothing of
# the prefix behind. With "TERM", SIGTERM to the script alone instead.
set -uo pipefail
. "$(dirname "$0")/common.sh"
signal=${1:-INT}
[ -z "$(prefix_pids "$CHECK_PREFIX")" ] || { echo "the prefix is in use; run this alone" >&2; exit 2; }
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb"; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY

# Its own process group, as a terminal's job has, and Ctrl-C not ignored
# (as it is for a background command without job control).
set -m
"$CHECK_ROOT/scripts/run.sh" >"$work/out" 2>&1 &
run=$!
set +m
window=$("$CHECK_BUILD/tests/e2e/x11-user/x11-user" find-window --timeout 240 Dropsum)
check "Dropsum's window opens on the display" [ -n "$window" ]
sleep 2
if [ "$signal" = INT ]; then kill -INT -- "-$run"; else kill -TERM "$run"; fi
start=$SECONDS
timeout 15 tail --pid="$run" -f /dev/null
ended=$((SECONDS - start))
check "the script ends within 15 s of SIG$signal (it took $ended s)" not kill -0 "$run" 2>/dev/null
dropsum_shown() { xwininfo -root -tree | grep -q '"Dropsum"'; }
check "the window is closed" not dropsum_shown
check "nothing of the prefix is left" wait_prefix_empty "$CHECK_PREFIX" 10
sed 's/^/    run.sh: /' "$work/out" | tail -n 5
# Whatever a failed check left behind.
kill -KILL -- "-$run" 2>/dev/null
prefix_pids "$CHECK_PREFIX" | xargs -r kill 2>/dev/null
check_summary
