# Sourced: a private Xvfb on a free display.
#   start_private_xvfb   starts it, exports DISPLAY, sets DROPSUM_XVFB_PID
#   stop_private_xvfb    ends it (and nothing else)
# Neither sets a trap: the script that starts the server owns it and stops it
# on every way out from its own EXIT trap. The owners: scripts/test.sh for a
# whole test run, desktop_setup (scripts/desktop.sh) for a script run with no
# display, scripts/wine-run.sh for one program run with no display.
start_private_xvfb() {
  local fifo display
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/dropsum-xvfb.XXXXXX")
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  DROPSUM_XVFB_PID=$!
  read -r display <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$display"
}

stop_private_xvfb() {
  if [ -n "${DROPSUM_XVFB_PID:-}" ]; then
    kill "$DROPSUM_XVFB_PID" 2>/dev/null || true
    wait "$DROPSUM_XVFB_PID" 2>/dev/null || true
    DROPSUM_XVFB_PID=
  fi
}
