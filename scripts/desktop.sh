# shellcheck shell=bash
# Sourced by the end-to-end test, the run script's demo and the end-to-end
# benchmarks: runs Dropsum under Wine on an X display and acts on it from
# outside, through x11-user (X side: drops, keys, close) and window-probe
# (Windows side: reads the window). Both are built by the windows preset:
# build/windows/tests/e2e/window-probe.exe and .../x11-user/x11-user.
#
#   desktop_setup PREFIX PROBE_EXE USER_EXE OUT_DIR
#                            joins the prefix's session (wine-session.sh): its
#                            private Xvfb if there is no DISPLAY; left at exit
#   dropsum_start EXE        sets DROPSUM_JOB (= DROPSUM_PID), DROPSUM_HWND, DROPSUM_XWINDOW;
#                            its standard error (Wine's exception log) goes to DROPSUM_LOG
#   dropsum_faults           faults raised in the program so far, one line each
#   probe ARGS...            window-probe, under Wine, in the same prefix
#   user ARGS...             x11-user on the same display
#   drop PATH...             a file manager's drop onto the Dropsum window
#   wait_result NAME         until the boxes show NAME and a finished digest text
#   dropsum_thread_count     threads of the running program, Wine's own included
#   dropsum_threads          their ids, one line each
#   dropsum_reading_thread BEFORE BYTES SECS
#                            waits for a thread not in BEFORE (ids) that has read
#                            at least BYTES (a digest worker on a large file); prints its id
#   dropsum_thread_alive ID  whether that thread still runs
#   dropsum_wait_thread_end ID SECS
#   dropsum_wait_exit SECS   sets DROPSUM_STATUS once the program has ended
#   windows_path PATH        the path as a program under Wine sees it (Z:\...)
#   seconds_since START      seconds from START (date +%s.%N) until now
#   screenshot FILE          Dropsum's window, caption included, as PNG

DESKTOP_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=wine-session.sh
. "$DESKTOP_SOURCE_DIR/scripts/wine-session.sh"

desktop_setup() {
  DESKTOP_PREFIX=$1
  DESKTOP_PROBE=$2
  DESKTOP_USER=$3
  DESKTOP_OUT=$4
  local program
  for program in "$DESKTOP_PROBE" "$DESKTOP_USER"; do
    [ -x "$program" ] || { echo "missing $program: build the windows preset first" >&2; return 1; }
  done
  mkdir -p "$DESKTOP_OUT"
  DROPSUM_JOB=
  DROPSUM_PID=
  # Every Wine process of one run shares one display and one server.
  trap desktop_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  wine_session_join "$DESKTOP_PREFIX"
}

# Ends only what this shell started: the program (if still running); then
# it leaves the session, which ends a few seconds after its last run.
desktop_cleanup() {
  if [ -n "${DROPSUM_PID:-}" ] && kill -0 "$DROPSUM_PID" 2>/dev/null; then
    kill "$DROPSUM_PID" 2>/dev/null || true
  fi
  if [ -n "${DROPSUM_JOB:-}" ]; then wait "$DROPSUM_JOB" 2>/dev/null || true; fi
  wine_session_leave
}

probe() { wine_session_wine "$DESKTOP_PROBE" "$@"; }
user() { "$DESKTOP_USER" "$@"; }

windows_path() {
  local path=$1
  [[ $path == /* ]] || path=$PWD/$path
  printf 'Z:%s\n' "${path//\//\\}"
}

# Other Dropsum windows may be open on the same display and in the same
# prefix (other tests, another copy): the new one is told apart by its
# program and handle on the Windows side (a window that was not open before
# it started, so runs start theirs one at a time) and by its process id on
# the X side.
dropsum_start() { desktop_alone dropsum_open "$@"; }

dropsum_open() {
  local before
  before=$(probe list | paste -sd, -)
  DROPSUM_LOG=$DESKTOP_OUT/dropsum.log
  # Wine's exception log: a fault inside a window procedure that Windows runs
  # for a sent message is swallowed (so the window lives on), and this log is
  # where it still shows.
  # wine (a shell script) becomes the program, so the job is its process.
  "${WINE_SESSION_ENV[@]}" WINEDEBUG=-all,warn+seh,err+seh wine "$1" 2>"$DROPSUM_LOG" 8>&- &
  DROPSUM_JOB=$!
  DROPSUM_PID=$DROPSUM_JOB
  DROPSUM_HWND=$(probe wait-window --program "$(windows_path "$1")" --exclude "${before:-0}" --timeout 60 |
    awk '/^window /{print $2}')
  [ -n "$DROPSUM_HWND" ] || { echo "Dropsum's window did not open" >&2; return 1; }
  DROPSUM_XWINDOW=$(user find-window --pid "$DROPSUM_PID" --timeout 30 Dropsum)
}

# One drop at a time on a display: a drag's data is offered through the one
# XdndSelection of the display, and a second drag at once would take it over.
drop() { desktop_alone user drop "$DROPSUM_XWINDOW" "$@" >/dev/null; }

# desktop_alone COMMAND...: runs it while no other run of this prefix does
# (on any display: one lock, in the prefix's session folder).
desktop_alone() {
  local status=0
  {
    flock -x 5
    "$@" 5>&- || status=$?
  } 5>>"$WINE_SESSION_FOLDER/desktop.lock"
  return "$status"
}

wait_result() { probe wait-result --window "$DROPSUM_HWND" --file "$1" --timeout "${2:-60}"; }

# Faults raised in the program so far (access violations and the like,
# swallowed or not), one line each.
dropsum_faults() { grep -E 'code=c0000|ignoring exception' "$DROPSUM_LOG" || true; }

dropsum_thread_count() { ls "/proc/$DROPSUM_PID/task" 2>/dev/null | wc -l; }
dropsum_threads() { ls "/proc/$DROPSUM_PID/task" 2>/dev/null; }
dropsum_thread_alive() { [ -d "/proc/$DROPSUM_PID/task/$1" ]; }

dropsum_reading_thread() {
  local before=$1 bytes=$2 seconds=$3 i thread read
  for ((i = 0; i < seconds * 20; i++)); do
    for thread in $(dropsum_threads); do
      grep -qx "$thread" <<<"$before" && continue
      read=$(awk '/^rchar:/ { print $2 }' "/proc/$DROPSUM_PID/task/$thread/io" 2>/dev/null)
      if [ "${read:-0}" -ge "$bytes" ]; then
        echo "$thread"
        return 0
      fi
    done
    sleep 0.05
  done
  return 1
}

dropsum_wait_thread_end() {
  local thread=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    dropsum_thread_alive "$thread" || return 0
    sleep 0.1
  done
  ! dropsum_thread_alive "$thread"
}

# Sets DROPSUM_STATUS to the program's exit code once it has ended; fails if
# it is still running after SECS seconds.
dropsum_wait_exit() {
  local seconds=$1 i
  for ((i = 0; i < seconds * 10; i++)); do
    kill -0 "$DROPSUM_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$DROPSUM_PID" 2>/dev/null && return 1
  DROPSUM_STATUS=0
  wait "$DROPSUM_JOB" || DROPSUM_STATUS=$?
  DROPSUM_JOB=
  DROPSUM_PID=
}

seconds_since() { awk -v start="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.4f\n", now - start }'; }

screenshot() { import -display "$DISPLAY" -window "$DROPSUM_XWINDOW" "$1"; }
