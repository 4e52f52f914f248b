# shellcheck shell=bash
# Sourced: this shell's run in a Wine prefix's session (wine-session.py: one
# private Xvfb, one Wine server and Wine's desktop, shared by every run of the
# prefix: tests in parallel, the run script, a second copy of it).
#   wine_session_join PREFIX  joins the session, starting it if none is up
#                             (which makes the prefix on first use); exports
#                             WINEPREFIX and the like, and the session's Xvfb
#                             as DISPLAY if this shell has none
#   wine_session_wine ARGS... wine ARGS in the session, in the foreground;
#                             for a background job whose process is the
#                             program itself:
#                             "${WINE_SESSION_ENV[@]}" wine ARGS... 8>&- &
#   wine_session_ended        whether the session joined has ended meanwhile
#                             (a death in it, a signal to it), saying why
#   wine_session_leave        leaves; scripts call it from their EXIT trap
# A run is a shared flock on PREFIX/.session/runs.lock held on fd 8; nothing
# started here keeps it (Wine's programs inherit descriptors), and a run that
# is killed lets go of it with its last descriptor. The session ends a few
# seconds after the last run has let go.
#
# Every Wine command of a session carries its marker, so that its end ends
# them, and runs without a way to start a Wine server of its own (WINESERVER):
# once the session's server has gone, a command fails rather than start one.

WINE_SESSION_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

wine_session_join() {
  local prefix
  prefix=$(realpath -m -- "${1:?wine_session_join PREFIX}") || return
  WINE_SESSION_FOLDER=$prefix/.session
  mkdir -p "$WINE_SESSION_FOLDER" || return
  # The session's own programs get the same (Supervisor in wine-session.py).
  export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
  exec 8>>"$WINE_SESSION_FOLDER/runs.lock" && flock -s 8 || return
  wine_session_up || {
    python3 "$WINE_SESSION_SCRIPTS/wine-session.py" start "$prefix" 8>&- && wine_session_up
  } || return
  # Settings of a newer version, brought into the running session's prefix.
  DISPLAY=$WINE_SESSION_DISPLAY "${WINE_SESSION_ENV[@]}" "$WINE_SESSION_SCRIPTS/wine-prefix.sh" --in-session "$prefix" \
    8>&- || return
  WINE_SESSION_SET_DISPLAY=
  if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=$WINE_SESSION_DISPLAY
    WINE_SESSION_SET_DISPLAY=yes
  fi
}

wine_session_wine() { "${WINE_SESSION_ENV[@]}" wine "$@" 8>&-; }

wine_session_ended() {
  local id display state
  read -r id display state 2>/dev/null <"$WINE_SESSION_FOLDER/record"
  wine_session_alive "$WINE_SESSION_ID" && { [ "$id" != "$WINE_SESSION_ID" ] || [ "$state" = up ]; } && return 1
  state=$(grep -F "$WINE_SESSION_ID " "$WINE_SESSION_FOLDER/ended" 2>/dev/null | sed -n "1s/^[^ ]* //p")
  echo "wine-session: the session of $WINEPREFIX ended while this ran: ${state:-its supervisor is gone}" >&2
}

wine_session_leave() {
  [ -n "${WINE_SESSION_ID:-}" ] || return 0
  # The time it left, on the lock file (emptying an empty file sets it).
  : 2>/dev/null >"$WINE_SESSION_FOLDER/runs.lock"
  exec 8>&-
  WINE_SESSION_ID=
  [ -z "${WINE_SESSION_SET_DISPLAY:-}" ] || unset DISPLAY
}

# Sets WINE_SESSION_ID and WINE_SESSION_DISPLAY from the record if its
# supervisor runs and has the session up.
wine_session_up() {
  local id display state
  read -r id display state 2>/dev/null <"$WINE_SESSION_FOLDER/record" && [ "$state" = up ] &&
    wine_session_alive "$id" || return
  WINE_SESSION_ID=$id
  WINE_SESSION_DISPLAY=$display
  # The supervisor's WINE_TMPDIR: the same default.
  WINE_SESSION_ENV=(env "DROPSUM_WINE_SESSION=$id" WINESERVER=/bin/false "TMPDIR=${DROPSUM_WINE_TMPDIR:-/tmp}")
}

# wine_session_alive PID.START_TIME: whether that process still runs.
wine_session_alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/${1%.*}/stat" || return
  read -ra stat <<<"${stat##*) }"
  [ "${stat[0]}" != Z ] && [ "${stat[19]}" = "${1#*.}" ]
}
