# shellcheck shell=bash
# Sourced: this shell's run in a Wine prefix, shared with every other run of
# the same prefix (tests in parallel, the run script, a second copy of it).
#   wine_session_join PREFIX   joins the prefix's session, starting it if none
#                              runs (which creates the prefix on first use);
#                              exports WINEPREFIX and the like, and, if this
#                              shell has no DISPLAY, the session's private Xvfb
#                              as DISPLAY
#   wine_session_wine ARGS...  wine ARGS, in the prefix, on that display
#   wine_session_leave         leaves (and unsets a DISPLAY that join set); once
#                              the last run has left, the session ends, and the
#                              last one waits for that. Scripts call it from
#                              their EXIT trap.
#   wine_session_hold          (joined) keeps the session for this shell's parent
#                              (ctest) until wine_session_release PREFIX from
#                              another of its children, or until it has ended
#
# The session is one owner process (wine_session_own) that starts the private
# Xvfb, brings the prefix's settings up to date, starts the Wine server and
# keeps Wine's desktop up, and ends them all once no run is left. It is
# detached from the run that started it (its own session, its parent init):
# what ends that run (ctest ending a timed-out test with its children, a
# Ctrl-C in its terminal) must not take the session from the other runs.
#
# Membership is a shared flock on PREFIX.runs.lock, held on fd 8 by each
# joined shell; the owner ends the session once it can take that lock
# exclusively and no hold is left, so no run ever ends another's programs,
# and a run that joins meanwhile waits until the session is gone, then starts
# a new one. A run that is killed lets go of the lock with its last
# descriptor. Wine's processes inherit open descriptors, so wine and
# everything started here run without fd 8 (a Wine process holding it would
# keep the session from ever ending); a joined shell that joins again, or a
# joined script's child that joins, replaces fd 8 with a lock of its own.
#
# Wine finds a prefix's server through a socket under $TMPDIR, so every Wine
# command of the session runs with TMPDIR=/tmp (Wine's default): callers with
# TMPDIRs of their own would otherwise start servers of their own on one prefix.
#
# The server is started persistent and lives until the session ends: a
# program started just as the last one ended would otherwise meet a server
# on its way out. Wine's desktop process, started with it, draws on the
# display of the run that started the session (the private Xvfb if that run
# had none) and takes every window of the prefix with it when that display goes.

WINE_SESSION_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

wine_session_join() {
  local prefix=${1:?wine_session_join PREFIX} display pid start inode phase waited=
  [[ $prefix == /* ]] || prefix=$PWD/$prefix
  mkdir -p "$(dirname "$prefix")" || return
  export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
  WINE_SESSION_PREFIX=$prefix
  while :; do
    exec 8>>"$prefix.runs.lock"
    wine_session_lock -s 8 "$prefix.runs.lock" || return
    # One joining run at a time starts the session or updates its settings.
    {
      wine_session_lock -x 7 "$prefix.session.lock" || return
      if ! wine_session_state "$prefix"; then
        wine_session_start "$prefix" && wine_session_state "$prefix" || return
      elif [ "$(wine_session_inode "$prefix")" = "$inode" ]; then
        TMPDIR=/tmp DISPLAY=$display "$WINE_SESSION_SCRIPTS/wine-prefix.sh" --in-session "$prefix" 7>&- 8>&- || return
      else
        pid=removed
      fi
    } 7>>"$prefix.session.lock"
    [ "$pid" = removed ] || break
    # The session's server still serves the prefix that was removed; the
    # next session makes it anew.
    exec 8>&-
    [ -n "$waited" ] ||
      echo "wine-session: $prefix was removed while runs of it are open; waiting for them to end" >&2
    waited=yes
    while wine_session_state "$prefix"; do sleep 1; done
  done
  WINE_SESSION_SET_DISPLAY=
  if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=$display
    WINE_SESSION_SET_DISPLAY=yes
  fi
}

wine_session_wine() { TMPDIR=/tmp wine "$@" 8>&-; }

wine_session_leave() {
  [ -n "${WINE_SESSION_PREFIX:-}" ] || return 0
  exec 8>&-
  wine_session_wait_end "$WINE_SESSION_PREFIX"
  WINE_SESSION_PREFIX=
  # The session's display may be gone now; a later join finds the new one.
  [ -z "${WINE_SESSION_SET_DISPLAY:-}" ] || unset DISPLAY
}

# Holds are files PREFIX.holds/PID, holding the process's start time.
wine_session_hold() {
  mkdir -p "$WINE_SESSION_PREFIX.holds" &&
    wine_session_start_time "$PPID" >"$WINE_SESSION_PREFIX.holds/$PPID"
}

wine_session_release() {
  rm -f "$1.holds/$PPID"
  wine_session_wait_end "$1"
}

# Whether a hold is left whose process still runs; forgets the others.
wine_session_held() {
  local hold start
  for hold in "$1".holds/*; do
    [ -f "$hold" ] || continue
    read -r start <"$hold" 2>/dev/null
    if [ -n "$start" ] && [ "$(wine_session_start_time "${hold##*/}")" = "$start" ]; then return 0; fi
    rm -f "$hold"
  done
  return 1
}

# wine_session_lock MODE FD FILE: flock, saying so if it has to wait long.
wine_session_lock() {
  flock "$1" -w 30 "$2" && return 0
  echo "wine-session: still waiting for $3 after 30 s: its session is ending, or a process that was started with it open holds it" >&2
  flock "$1" "$2"
}

# Sets display, pid, start, inode and phase from PREFIX.session, the owner's
# record; fails if there is no owner.
wine_session_state() {
  read -r display pid start inode phase 2>/dev/null <"$1.session" &&
    [ "$(wine_session_start_time "$pid")" = "$start" ]
}

# Once no run and no hold keeps the session, waits (at most 30 s) until its
# owner has ended it. A run that joins meanwhile keeps it, and the owner
# takes the lock for a moment while it looks at the holds, so the lock must
# stay taken a while before it shows another run.
wine_session_wait_end() {
  local prefix=$1 display pid start inode phase i busy=0
  for ((i = 0; i < 150; i++)); do
    wine_session_state "$prefix" || return 0
    if [ "$phase" != ending ]; then
      if flock -xn "$prefix.runs.lock" true 8>&-; then
        busy=0
        wine_session_held "$prefix" && return 0
      else
        busy=$((busy + 1))
        [ "$busy" -lt 5 ] || return 0
      fi
    fi
    sleep 0.2
  done
  echo "wine-session: the session of $prefix (process $pid) has not ended within 30 s" >&2
}

# Starts the owner, detached, and waits until it says the session is up (a
# word on the FIFO) or has failed (the FIFO closed); its messages go to
# PREFIX.session.log.
wine_session_start() {
  local prefix=$1 ready=$1.session-ready word=
  rm -f "$ready"
  mkfifo "$ready" || return
  ( setsid bash -c '. "$0" && wine_session_own "$1"' "$WINE_SESSION_SCRIPTS/wine-session.sh" "$prefix" \
      </dev/null >"$ready" 2>"$prefix.session.log" 7>&- 8>&- & )
  read -r word <"$ready"
  rm -f "$ready"
  [ "$word" = ready ] && return 0
  cat "$prefix.session.log" >&2
  echo "wine-session: the session of $prefix did not start" >&2
  return 1
}

# The owner. Its standard output is the starting run's FIFO: nothing it
# starts may hold that, or the run would wait for them.
wine_session_own() {
  local prefix=$1 owner=$BASHPID display status record
  export TMPDIR=/tmp WINEDEBUG=-all
  WINE_SESSION_PREFIX=$prefix
  WINE_SESSION_XVFB=
  trap wine_session_stop EXIT
  trap 'exit 1' INT TERM HUP
  wine_session_xvfb || return
  DISPLAY=$display "$WINE_SESSION_SCRIPTS/wine-prefix.sh" "$prefix" >&2 || return
  WINE_SESSION_INODE=$(wine_session_inode "$prefix")
  status=0
  wineserver -p </dev/null >/dev/null 2>&1 || status=$?
  case $status in
    0) ;;
    2) echo "wine-session: a Wine server of the prefix was running already; this session takes it over" >&2 ;;
    *) echo "wine-session: the Wine server did not start" >&2; return 1 ;;
  esac
  DISPLAY=${DISPLAY:-$display} wine_session_keep_desktop
  record="$display $owner $(wine_session_start_time "$owner") $WINE_SESSION_INODE"
  echo "$record running" >"$prefix.session"
  trap '' PIPE  # the starting run may be gone
  echo ready
  trap - PIPE
  exec >/dev/null
  exec 8>>"$prefix.runs.lock"
  while flock -x 8 && wine_session_held "$prefix"; do
    flock -u 8
    sleep 1
  done
  echo "$record ending" >"$prefix.session"
}

wine_session_stop() {
  if [ "$(wine_session_inode "$WINE_SESSION_PREFIX")" = "${WINE_SESSION_INODE:-}" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w
  else
    wine_session_end_removed_server
  fi
  if [ -n "$WINE_SESSION_XVFB" ]; then
    kill "$WINE_SESSION_XVFB" 2>/dev/null
    wait "$WINE_SESSION_XVFB"
  fi
  rm -f "$WINE_SESSION_PREFIX.session"
}

# A prefix removed while its session ran can no longer name its server, so
# that is found by its folder, named after the prefix's device and inode;
# Wine's programs end with it.
wine_session_end_removed_server() {
  local folder pid i
  [ -n "${WINE_SESSION_INODE:-}" ] || return 0
  folder=$(printf 'server-%x-%x' "${WINE_SESSION_INODE%:*}" "${WINE_SESSION_INODE#*:}")
  for pid in $(pgrep -x wineserver64); do
    [[ $(readlink "/proc/$pid/cwd") == */"$folder" ]] || continue
    kill -INT "$pid"  # as wineserver -k: the server then ends its programs
    for ((i = 0; i < 100; i++)); do
      [ -n "$(wine_session_start_time "$pid")" ] || break
      sleep 0.1
    done
  done
}

# The private Xvfb, a child of the owner; sets display.
wine_session_xvfb() {
  local ready=$WINE_SESSION_PREFIX.session-display
  rm -f "$ready"
  mkfifo "$ready" || return
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" </dev/null >/dev/null 2>&1 &
  WINE_SESSION_XVFB=$!
  read -r display <"$ready"
  rm -f "$ready"
  [ -n "$display" ] || { echo "wine-session: the private Xvfb did not start" >&2; return 1; }
  display=:$display
}

# Wine's desktop process ends when the last program on the desktop does, and
# the next program starts it anew with its own standard error: a pipe that
# someone reads to its end (ctest's, a test's) would stay open for as long as
# any other program runs. So the session keeps the desktop up with a program
# of its own that waits for input that never comes (a FIFO it holds open at
# both ends), and opens it with no output to hold. Both go with the server.
wine_session_keep_desktop() {
  local input=$WINE_SESSION_PREFIX.session-input
  rm -f "$input"
  mkfifo "$input" || return
  exec 6<>"$input"
  rm -f "$input"
  wine cmd.exe <&6 >/dev/null 2>&1 6<&- &
  exec 6<&-
  wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
}

# The prefix folder's device and inode: a prefix removed and made anew is
# another one, with a server of its own.
wine_session_inode() { stat -c %d:%i "$1" 2>/dev/null || echo none; }

# The process's start time in clock ticks since boot (nothing once it has
# ended): with the id, it names one process for good.
wine_session_start_time() { awk '{ sub(/^.*\) /, "") } $1 != "Z" { print $20 }' "/proc/$1/stat" 2>/dev/null; }
