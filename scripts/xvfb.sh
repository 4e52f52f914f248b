# Sourced: start_private_xvfb starts an Xvfb on a free display, exports
# DISPLAY and stops the server when the calling shell exits.
start_private_xvfb() {
  local fifo pid display
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/dropsum-xvfb.XXXXXX")
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  pid=$!
  read -r display <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$display"
  DROPSUM_XVFB_PID=$pid
  trap 'kill "$DROPSUM_XVFB_PID" 2>/dev/null || true' EXIT
}
