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
#   wine_session_watch PID    sends process PID SIGUSR1 (every 0.2 s) once
#                             the session joined has ended; returns once PID has
#   wine_session_ended        whether the session joined has ended meanwhile
#                             (a death in it, a signal to it), saying why
#   wine_session_leave        leaves; scripts call it from their EXIT trap
#   wine_session_record FOLDER  WINE_SESSION_RECORD: the fields of the record
#                             in the session folder FOLDER (docs/wine-session.md
#                             describes them), if its supervisor runs
# How the session works (the run's lock on fd 8, the mark, the session's own
# wine): docs/wine-session.md.

WINE_SESSION_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

wine_session_join() {
  local prefix
  prefix=$(realpath -m -- "${1:?wine_session_join PREFIX}") || return
  if [ -e "$prefix" ] && [ ! -O "$prefix" ]; then
    echo "wine-session: $prefix belongs to user $(stat -c %U -- "$prefix"), not to $(id -un): Wine runs a prefix" \
      "only as its owner; run as that user" >&2
    return 1
  fi
  WINE_SESSION_FOLDER=$prefix/.session
  mkdir -p "$WINE_SESSION_FOLDER" || return
  # The session's own programs get the same (Supervisor in wine-session.py).
  export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
  exec 8>>"$WINE_SESSION_FOLDER/runs.lock" || return
  # An ending session's supervisor holds it alone until it has gone.
  if ! flock -s -w 10 8; then
    echo "wine-session: waiting for the session of $prefix that is ending" >&2
    flock -s -w 30 8 || {
      wine_session_record "$WINE_SESSION_FOLDER"
      echo "wine-session: the session of $prefix has been ending for 40 s; its supervisor" \
        "(${WINE_SESSION_RECORD[0]:-not named}) holds $WINE_SESSION_FOLDER/runs.lock: end it with kill -KILL" \
        "${WINE_SESSION_RECORD[0]%.*} and run again" >&2
      return 1
    }
  fi
  if ! wine_session_up; then
    python3 "$WINE_SESSION_SCRIPTS/wine-session.py" start "$prefix" 8>&- || return
    wine_session_up || {
      echo "wine-session: the session of $prefix ended as soon as it had started; $WINE_SESSION_FOLDER/log says why" >&2
      return 1
    }
  fi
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

wine_session_watch() {
  # Again and again: a signal that comes just before the wait begins does not end it.
  while kill -0 "$1" 2>/dev/null; do
    ! wine_session_loss >/dev/null || kill -USR1 "$1"
    sleep 0.2
  done
}

wine_session_ended() {
  local loss cause i
  loss=$(wine_session_loss) || return 1
  # The supervisor writes why at once, if it can.
  for ((i = 0; i < 60; i++)); do
    cause=$(awk -v id="$WINE_SESSION_ID" '$1 == id { sub(/^[^ ]* /, ""); print; exit }' \
      "$WINE_SESSION_FOLDER/ended" 2>/dev/null)
    if [ -n "$cause" ] || ! wine_session_alive "$WINE_SESSION_ID"; then break; fi
    sleep 0.05
  done
  echo "wine-session: the session of $WINEPREFIX ended while this ran: ${cause:-$loss}" >&2
}

wine_session_leave() {
  [ -n "${WINE_SESSION_ID:-}" ] || return 0
  # The time it left, on the lock file (emptying an empty file sets it).
  : 2>/dev/null >"$WINE_SESSION_FOLDER/runs.lock"
  exec 8>&-
  WINE_SESSION_ID=
  [ -z "${WINE_SESSION_SET_DISPLAY:-}" ] || unset DISPLAY
}

wine_session_record() {
  local line
  WINE_SESSION_RECORD=()
  read -r line 2>/dev/null <"$1/record" || return
  read -ra WINE_SESSION_RECORD <<<"$line"
  [ "${#WINE_SESSION_RECORD[@]}" -ge 3 ] && wine_session_alive "${WINE_SESSION_RECORD[0]}"
}

# Sets WINE_SESSION_ID, WINE_SESSION_DISPLAY and WINE_SESSION_ENV from the
# record if its session is up, with every process it names.
wine_session_up() {
  wine_session_record "$WINE_SESSION_FOLDER" && [ "${WINE_SESSION_RECORD[2]}" = up ] || return
  WINE_SESSION_ID=${WINE_SESSION_RECORD[0]}
  WINE_SESSION_DISPLAY=${WINE_SESSION_RECORD[1]}
  ! wine_session_loss >/dev/null || return
  # The supervisor's WINE_TMPDIR: the same default.
  WINE_SESSION_ENV=(env "DROPSUM_WINE_SESSION=$WINE_SESSION_ID" "PATH=$WINE_SESSION_FOLDER/wine:$PATH"
    "TMPDIR=${DROPSUM_WINE_TMPDIR:-/tmp}")
}

# What of the session joined has gone, in words; status 1 while it is up.
wine_session_loss() {
  local named id
  if ! wine_session_alive "$WINE_SESSION_ID"; then
    echo "its supervisor is gone"
  elif ! wine_session_record "$WINE_SESSION_FOLDER" || [ "${WINE_SESSION_RECORD[0]}" != "$WINE_SESSION_ID" ] ||
    [ "${WINE_SESSION_RECORD[2]}" != up ]; then
    echo "it is ending"
  else
    for named in "${WINE_SESSION_RECORD[@]:3}"; do
      id=${named#*=}
      wine_session_alive "$id" || {
        echo "its ${named%%=*} (process ${id%.*}) has ended"
        return 0
      }
    done
    return 1
  fi
}

# wine_session_alive PID.START_TIME: whether that process still runs.
wine_session_alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/${1%.*}/stat" || return
  read -ra stat <<<"${stat##*) }"
  [ "${stat[0]}" != Z ] && [ "${stat[19]}" = "${1#*.}" ]
}
