#!/usr/bin/env bash
# Runs a Windows program under Wine and exits with its code:
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix (absolute, or relative to the current folder) is made on first
# use. The program runs in the prefix's session (wine-session.sh), on this
# DISPLAY or, without one, on the session's private Xvfb. If the session ends
# under it (its Wine server or Xvfb died, say), the run fails at once, saying
# why, and ends the program if it is still there: a Wine program that has
# lost its server can be left blocked for good.
# Ctrl-C (or SIGTERM, SIGHUP) ends the program and then this run.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: wine-run.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
# shellcheck source=wine-session.sh
. "$(dirname "$0")/wine-session.sh"
program=
watcher=
# Whether a thread of process $1 still runs (its main thread may have ended).
running() {
  local task state
  for task in /proc/"$1"/task/*/stat; do
    read -r state 2>/dev/null <"$task" || continue
    state=${state##*) }
    [ "${state%% *}" = Z ] || return 0
  done
  return 1
}
# end_program: SIGTERM, then SIGKILL after 5 s; reaps it.
end_program() {
  local i
  kill "$program" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    running "$program" || break
    sleep 0.05
  done
  kill -KILL "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
}
finish() {
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
  [ -z "$program" ] || end_program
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
# standard input stays this script's (wine, a script, becomes the program),
# and it gets SIGTERM if this run is killed outright.
session_ended=
trap 'session_ended=yes' USR1
"${WINE_SESSION_ENV[@]}" setpriv --pdeathsig TERM wine "$@" <&0 8>&- &
program=$!
# Beside it, the session: its end interrupts the wait (and the watcher ends
# with this run at the latest).
wine_session_watch $$ </dev/null >/dev/null 2>&1 8>&- &
watcher=$!
status=0
wait "$program" || status=$?
if [ -n "$session_ended" ]; then
  kill "$watcher" 2>/dev/null || true
  watcher=
  wine_session_ended || true
  if running "$program"; then
    how=
    [ "$(awk '{ print $3 }' "/proc/$program/stat" 2>/dev/null)" != Z ] ||
      how=" (its main thread had ended; another was left waiting for a server that is gone)"
    echo "wine-run.sh: its program (process $program) was still running$how; it is ended" >&2
  fi
  end_program
  program=
  exit 1
fi
program=
kill "$watcher" 2>/dev/null || true
watcher=
# A program that fails because the session died (an X connection broken,
# say) may end a moment before the session's processes show it.
for ((i = 0; status && i < 20; i++)); do
  wine_session_loss >/dev/null && break
  sleep 0.05
done
! wine_session_ended || exit $((status ? status : 1))
exit "$status"
