#!/usr/bin/env bash
# Stand-ins for Wine, its server, wineboot, Xvfb and the e2e drivers, for the
# session's scenarios (tests/session_scenarios_test.sh), called by the name
# of a link to this file. Each behaves, as far as the session sees it, as the
# real one: the server works in a folder under TMPDIR named by the prefix
# folder's device and inode, where its socket answers; a Wine program with no
# server starts one, the wineserver beside its loader (the real path of the
# program) if there is one, else $WINESERVER, else the PATH's; the server's
# end (SIGINT, wineserver -k; SIGTERM with exit code 1) ends its programs,
# and the first program of a server starts Wine's services, which run on
# their own until the server ends them; a program does not notice that its
# server has gone (hung.exe ends its main thread and leaves another blocked,
# as a Wine program can when its server dies, and ignores SIGTERM). wine64 is the loader, found
# beside the server. Their records are under $STANDIN: servers/PID, xvfbs/PID
# and clients/PID (the server of each Wine process) for each process started,
# "started" a line per start, wine.calls a line per Wine program, log what
# the programs say.
set -u
name=$(basename "$0")

live() { [ -n "${1:-}" ] && [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != Z ] && [ -e "/proc/$1" ]; }

server_dir() {
  local dev ino
  read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX" 2>/dev/null) && [ -n "$ino" ] || return 1
  printf '%s/standin-wine/server-%x-%x\n' "${TMPDIR:-/tmp}" "$dev" "$ino"
}

server_pid() {  # a server that works in the folder (its id may have been reused)
  local pid sdir
  sdir=$(server_dir) && read -r pid 2>/dev/null <"$sdir/pid" && live "$pid" &&
    [ "$(readlink "/proc/$pid/cwd")" = "$(realpath "$sdir")" ] && echo "$pid"
}

wait_server() {
  local i
  for ((i = 0; i < 100; i++)); do server_pid >/dev/null && return 0; sleep 0.05; done
  return 1
}

serve() {  # the server itself, in the foreground, working in its folder
  local sdir=$1 persistent=$2 client idle=0
  mkdir -p "$sdir" && cd "$sdir" && exec 9>"$sdir/lock" && flock -n 9 || exit 2
  echo standin-wine >"$WINEPREFIX/wineserver"
  # Its socket, answered for as long as the server lives; a killed one leaves it.
  [[ ${STANDIN_SLOW:-} != wineserver:* ]] || sleep "${STANDIN_SLOW#*:}"
  rm -f socket
  exec 7> >(exec python3 -c 'import socket, sys, threading
listener = socket.socket(socket.AF_UNIX)
listener.bind("socket")
listener.listen(64)
threading.Thread(target=lambda: [listener.accept()[0].close() for _ in iter(int, 1)], daemon=True).start()
sys.stdin.buffer.read()' 9>&-)
  echo $$ >"$sdir/pid"
  touch "$STANDIN/servers/$$"
  echo "wineserver $$" >>"$STANDIN/started"
  end_programs() {
    [[ ${STANDIN_SLOW:-} != wineserver-end:* ]] || sleep "${STANDIN_SLOW#*:}"
    for client in "$STANDIN"/clients/*; do
      case $(cat "$client" 2>/dev/null) in "$sdir" | "system $sdir") kill -KILL "${client##*/}" 2>/dev/null ;; esac
    done
    rm -f "$sdir/socket" "$sdir/pid"
    echo "wineserver $$ ended by $2" >>"$STANDIN/log"
    exit "$1"
  }
  trap 'end_programs 0 SIGINT' INT
  trap 'end_programs 1 SIGTERM' TERM
  while :; do
    sleep 0.1 9>&- 7>&- &
    wait $!
    [ -n "$persistent" ] && continue
    # Its services do not keep it.
    idle=$((idle + 1))
    for client in $(grep -lxF "$sdir" "$STANDIN"/clients/* 2>/dev/null); do
      ! live "${client##*/}" || idle=0
    done
    [ "$idle" -lt "${STANDIN_IDLE:-10}" ] || end_programs 0 "its last program"
  done
}

case $name in
  Xvfb)
    fd=
    while [ $# -gt 0 ]; do
      [ "$1" = -displayfd ] && fd=$2
      shift
    done
    if [ -n "${STANDIN_FULL:-}" ]; then
      echo "_XSERVTransMakeAllCOTSServerListeners: failed to create listener: No space left on device" >&2
      exit 1
    fi
    touch "$STANDIN/xvfbs/$$"
    echo "Xvfb $$" >>"$STANDIN/started"
    display=$(($$ % 100000 + 1000))
    echo $$ >"$STANDIN/displays/:$display"
    echo "$display" >&"$fd"
    eval "exec $fd>&-"
    # Its display's files go on SIGTERM; a killed one leaves them.
    trap 'rm -f "$STANDIN/displays/:$display"; kill $!; exit 0' TERM
    sleep 100000 &
    wait $!
    ;;
  wineserver)
    sdir=$(server_dir) || exit 1
    foreground= persistent=
    for option; do
      case $option in
        -k) pid=$(server_pid) && kill -INT "$pid"; exit ;;
        -w) pid=$(server_pid) || exit 0; while live "$pid"; do sleep 0.05; done; exit 0 ;;
        -f) foreground=yes ;;
        -p*) persistent=yes ;;
      esac
    done
    server_pid >/dev/null && exit 2
    [ -n "$foreground" ] && serve "$sdir" "$persistent"
    setsid "$0" -f ${persistent:+-p} </dev/null >/dev/null 2>&1 9>&- 7>&- &
    wait_server
    ;;
  wineboot)
    # drive_c comes first, its system folders last.
    mkdir -p "$WINEPREFIX/drive_c" && "$(dirname "$0")/wine" wineboot.exe "$@" &&
      mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    ;;
  x11-user)
    echo 0x2
    ;;
  wine | wine64)
    sdir=$(server_dir) || { echo "wine: no prefix at $WINEPREFIX" >&2; exit 1; }
    if ! server_pid >/dev/null; then
      server=$(dirname "$(realpath "$0")")/wineserver
      [ -x "$server" ] || server=${WINESERVER:-wineserver}
      "$server" </dev/null >/dev/null
      status=$?
      [ "$status" -eq 0 ] || [ "$status" -eq 2 ] || exit 1
      wait_server || exit 1
    fi
    echo "$sdir" >"$STANDIN/clients/$$"
    if mkdir "$sdir/booted" 2>/dev/null; then
      setsid bash -c 'echo "system $1" >"$STANDIN/clients/$$" &&
        trap "echo \"services.exe \$\$ ended by SIGTERM\" >>\"\$STANDIN/log\"; exit 143" TERM && sleep 100000 & wait' \
        services.exe "$sdir" \
        </dev/null >/dev/null 2>&1 9>&- &
    fi
    program=${1##*[\\/]}
    echo "$program $$" >>"$STANDIN/wine.calls"
    [[ ${STANDIN_SAY:-} != "$program:"* ]] || echo "${STANDIN_SAY#*:}" >&2
    [[ ${STANDIN_SLOW:-} != "$program:"* ]] || sleep "${STANDIN_SLOW#*:}"
    case $program in
      cmd.exe) cat >/dev/null ;;
      quick.exe) echo "quick" ;;
      window.exe)
        read -r xvfb 2>/dev/null <"$STANDIN/displays/${DISPLAY:-none}"
        live "${xvfb:-}" || { echo "CreateDialogIndirectParamW failed: 1400" >&2; exit 1; }
        echo "window"
        ;;
      sleep.exe | dropsum.exe)
        trap 'echo "$program $$ ended by SIGTERM" >>"$STANDIN/log"; kill $!; exit 143' TERM
        sleep "${2:-100000}" &
        wait $!
        ;;
      window-probe.exe) [ "${2:-}" != wait-window ] || echo "window 0x1" ;;
      xclient.exe)  # fails as soon as its display has gone, as an X program does
        read -r xvfb 2>/dev/null <"$STANDIN/displays/${DISPLAY:-none}"
        while live "${xvfb:-}"; do sleep 0.01; done
        echo "X connection to $DISPLAY broken" >&2
        exit 1
        ;;
      hung.exe)
        exec python3 -c 'import ctypes, os, signal, threading
signal.signal(signal.SIGTERM, signal.SIG_IGN)
wake, wake_end = os.pipe()
threading.Thread(target=os.read, args=(wake, 1)).start()
ctypes.CDLL(None).pthread_exit(None)'
        ;;
    esac
    ;;
esac
