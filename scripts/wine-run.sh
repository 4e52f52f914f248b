#!/usr/bin/env bash
# Runs a Windows program under Wine and exits with its code:
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix (absolute, or relative to the current folder) is made on first
# use. The program runs in the prefix's session (wine-session.sh), on this
# DISPLAY or, without one, on the session's private Xvfb. If the session ends
# under it (its Wine server or Xvfb died, say), the run fails, saying why.
# Ctrl-C (or SIGTERM, SIGHUP) ends the program and then this run.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: wine-run.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
# shellcheck source=wine-session.sh
. "$(dirname "$0")/wine-session.sh"
program=
finish() {
  if [ -n "$program" ] && kill -0 "$program" 2>/dev/null; then
    kill "$program" 2>/dev/null
    timeout 5 tail --pid="$program" -f /dev/null || kill -KILL "$program" 2>/dev/null
  fi
  wine_session_leave
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
wine_session_join "$1"
shift
# In the background, waited for: bash runs a trap only once the program in
# the foreground has returned, and a Wine program outlives a Ctrl-C. Its
# standard input stays this script's (wine, a script, becomes the program).
"${WINE_SESSION_ENV[@]}" wine "$@" <&0 8>&- &
program=$!
status=0
wait "$program" || status=$?
program=
! wine_session_ended || exit $((status ? status : 1))
exit "$status"
