# Sourced: this shell's run in a Wine prefix, shared with every other run of
# the same prefix (tests in parallel, the run script, a second copy of it).
#   wine_session_join PREFIX   joins: creates the prefix on first use, keeps
#                              its Wine server up (and, if this shell has no
#                              DISPLAY, the prefix's private Xvfb, exported as
#                              DISPLAY); exports WINEPREFIX and the like
#   wine_session_wine ARGS...  wine ARGS, in the prefix, on that display
#   wine_session_leave         leaves (and unsets a DISPLAY that join set);
#                              the last run to leave ends the server and the
#                              private Xvfb. Scripts call it from their EXIT trap.
#
# Membership is a shared flock on PREFIX.runs.lock, held on fd 8 by each
# joined shell; a leaving run ends the server only if it can then take that
# lock exclusively, so no run ever ends another's programs, and a run that
# joins meanwhile waits until the server is gone. Wine's processes inherit
# open descriptors, so wine and everything started here run without fd 8
# (a Wine process holding it would keep the session from ever ending); a
# joined shell that joins again, or a joined script's child that joins,
# replaces fd 8 with a lock of its own.
#
# The server is started persistent and lives until the session ends: a
# program started just as the last one ended would otherwise meet a server
# on its way out. Wine's desktop process, started with it, draws on the
# display of the run that started the session and takes every window of the
# prefix with it when that display goes; so the runs without a display share
# one private Xvfb, which belongs to the session, not to the run that
# happened to start it.

WINE_SESSION_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

wine_session_join() {
  local prefix=${1:?wine_session_join PREFIX}
  [[ $prefix == /* ]] || prefix=$PWD/$prefix
  "$WINE_SESSION_SCRIPTS/wine-prefix.sh" "$prefix" 8>&- || return
  export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
  WINE_SESSION_PREFIX=$prefix
  exec 8>>"$prefix.runs.lock"
  flock -s 8
  # One joining run at a time sets up the display and the server.
  {
    flock -x 7
    WINE_SESSION_SET_DISPLAY=
    if [ -z "${DISPLAY:-}" ]; then
      wine_session_display || return
      WINE_SESSION_SET_DISPLAY=yes
    fi
    local status=0
    wineserver -p </dev/null >/dev/null 2>&1 7>&- 8>&- || status=$?
    case $status in
      0) wine_session_keep_desktop ;;
      2) ;;  # the session's server already runs
      *) echo "wine-session: the Wine server did not start" >&2; return 1 ;;
    esac
  } 7>>"$prefix.session.lock"
}

wine_session_wine() { wine "$@" 8>&-; }

wine_session_leave() {
  [ -n "${WINE_SESSION_PREFIX:-}" ] || return 0
  if flock -xn 8; then
    wineserver -k 2>/dev/null 8>&- || true
    wineserver -w 8>&-
    wine_session_end_display
  fi
  exec 8>&-
  WINE_SESSION_PREFIX=
  # The session's display may be gone now; a later join finds the new one.
  [ -z "${WINE_SESSION_SET_DISPLAY:-}" ] || unset DISPLAY
}

# Wine's desktop process ends when the last program on the desktop does, and
# the next program starts it anew with its own standard error: a pipe that
# someone reads to its end (ctest's, a test's) would stay open for as long as
# any other program runs. So the session keeps the desktop up with a program
# of its own that waits for input that never comes (a FIFO it holds open at
# both ends), and opens it with no output to hold. Both go with the server.
wine_session_keep_desktop() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-session.XXXXXX") || return
  mkfifo "$dir/input"
  exec 6<>"$dir/input"
  rm -rf "$dir"
  setsid wine cmd.exe <&6 >/dev/null 2>&1 6<&- 7>&- 8>&- &
  exec 6<&-
  wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 7>&- 8>&-
}

# The session's Xvfb, as "display pid start-time" in PREFIX.session; started
# here if there is none or it has gone. Its own session (setsid): a Ctrl-C in
# the terminal of the run that started it must not end it under the others.
wine_session_display() {
  local state=$WINE_SESSION_PREFIX.session display pid start dir
  if read -r display pid start 2>/dev/null <"$state" && [ "$(wine_session_start_time "$pid")" = "$start" ]; then
    export DISPLAY=$display
    return 0
  fi
  dir=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-session.XXXXXX") || return
  mkfifo "$dir/ready"
  # The shell prints its process id, then becomes Xvfb, which prints its display.
  setsid bash -c 'echo "$$"; exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null' \
    >"$dir/ready" </dev/null 7>&- 8>&- &
  { read -r pid && read -r display; } <"$dir/ready"
  rm -rf "$dir"
  [ -n "${display:-}" ] || { echo "wine-session: the private Xvfb did not start" >&2; return 1; }
  echo ":$display $pid $(wine_session_start_time "$pid")" >"$state"
  export DISPLAY=:$display
}

wine_session_end_display() {
  local state=$WINE_SESSION_PREFIX.session display pid start i
  read -r display pid start 2>/dev/null <"$state" || return 0
  rm -f "$state"
  # Only the Xvfb the session started, not a later process with its number.
  [ "$(wine_session_start_time "$pid")" = "$start" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 100; i++)); do
    [ "$(wine_session_start_time "$pid")" = "$start" ] || return 0
    sleep 0.05
  done
}

# The process's start time in clock ticks since boot (nothing once it has
# ended): with the id, it names one process for good.
wine_session_start_time() { awk '{ sub(/^.*\) /, "") } $1 != "Z" { print $20 }' "/proc/$1/stat" 2>/dev/null; }
