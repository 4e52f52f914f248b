# Sourced: a private Xvfb on a free display, for one shell.
#   start_private_xvfb   starts it, exports DISPLAY, sets DROPSUM_XVFB_PID
#   stop_private_xvfb    ends it (and nothing else)
# Neither sets a trap: the shell that starts the server owns it and stops it
# on every way out. The project's scripts take the display of the Wine
# prefix's session instead (wine-session.sh); this one is for a shell of
# your own, e.g. around a ctest run.
start_private_xvfb() {
  local dir display
  dir=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-xvfb.XXXXXX") || return
  mkfifo "$dir/ready"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/ready" >/dev/null 2>&1 &
  DROPSUM_XVFB_PID=$!
  read -r display <"$dir/ready"
  rm -rf "$dir"
  export DISPLAY=":$display"
}

stop_private_xvfb() {
  if [ -n "${DROPSUM_XVFB_PID:-}" ]; then
    kill "$DROPSUM_XVFB_PID" 2>/dev/null || true
    wait "$DROPSUM_XVFB_PID" 2>/dev/null || true
    DROPSUM_XVFB_PID=
  fi
}
