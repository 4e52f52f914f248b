#!/usr/bin/env bash
# Builds Dropsum for Windows and runs it. On Linux it runs under Wine in the
# project's own prefix (build/windows/wineprefix) on your DISPLAY, and says
# once its window is open that closing it or Ctrl-C ends the run; without a
# DISPLAY it shows a short demo on a private X server instead: a file is
# dropped onto the window, its digest is printed and a screenshot is saved
# to build/screenshot.png, then the window is closed. It builds only what
# that needs, with JOBS jobs (default: the number of cores), and installs
# only what that needs. Where there is no apt-get (Git Bash, MSYS2), nothing
# is installed: the tools it needs must be on the PATH, and it names those
# that are not.
set -euo pipefail
cd "$(dirname "$0")/.."
case $(uname -s) in
  MINGW* | MSYS* | CYGWIN*) windows=yes ;;
  *) windows= ;;
esac
if command -v apt-get >/dev/null; then
  scripts/install-deps.sh run
else
  # The build; Wine and Python (the Wine session's supervisor); then
  # xdpyinfo to check the display, or the demo's Xvfb, screenshot and C++
  # compiler for x11-user (with the X11 and XTest headers, which no command
  # shows).
  tools=(cmake ninja x86_64-w64-mingw32-g++-posix)
  if [ -z "$windows" ]; then
    tools+=(wine wineserver python3)
    if [ -n "${DISPLAY:-}" ]; then tools+=(xdpyinfo); else tools+=(Xvfb import c++); fi
  fi
  echo "No apt-get here, so nothing is installed; this run needs on the PATH: ${tools[*]}" >&2
  missing=()
  for tool in "${tools[@]}"; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Not on the PATH: ${missing[*]}" >&2
    exit 1
  fi
fi
# Wine would start and only then fail, with a message about a dialog.
if [ -z "$windows" ] && [ -n "${DISPLAY:-}" ] && ! timeout 10 xdpyinfo >/dev/null 2>&1; then
  echo "run.sh: the display DISPLAY=$DISPLAY cannot be opened: no X server answers there, or it does not" \
    "let this user in. Set DISPLAY to a display that is there, or show the demo on a private display" \
    "instead: env -u DISPLAY scripts/run.sh" >&2
  exit 1
fi
build=$PWD/build/windows
targets=(dropsum)
# Dropsum's window read from another process (on a display: to tell when it
# is open); for the demo also the drops and the close on the X side.
[ -n "$windows" ] || targets+=(window-probe)
[ -n "$windows" ] || [ -n "${DISPLAY:-}" ] || targets+=(x11-user)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "${JOBS:-$(nproc)}" --target "${targets[@]}"

[ -z "$windows" ] || exec "$build/dropsum.exe"
if [ -n "${DISPLAY:-}" ]; then
  # shellcheck source=wine-session.sh
  . scripts/wine-session.sh
  probe=$build/tests/e2e/window-probe.exe
  # Says once the new window is open. wine becomes the probe, so ending the
  # process that this starts ends the probe.
  tell_when_open() {
    local waiting
    trap '[ -z "${waiting:-}" ] || kill "$waiting" 2>/dev/null; exit 0' TERM
    "${WINE_SESSION_ENV[@]}" wine "$probe" wait-window --program "Z:${build//\//\\}\\dropsum.exe" --exclude "$1" \
      --timeout 600 >/dev/null 8>&- &
    waiting=$!
    if wait "$waiting"; then
      echo "Dropsum is open on the display $DISPLAY; closing its window, or Ctrl-C here, ends the run."
    fi
  }
  teller=
  finish() {
    if [ -n "$teller" ]; then
      kill "$teller" 2>/dev/null || true  # it may have ended, once it said its line
      wait "$teller" 2>/dev/null || true
    fi
    wine_session_leave
  }
  trap finish EXIT
  # Held by this run from the first probe to the end, so that the session
  # is not ended and started anew between the runs that make it up.
  wine_session_join "$build/wineprefix"
  before=$(wine_session_wine "$probe" list | paste -sd, -)
  tell_when_open "${before:-0}" &
  teller=$!
  status=0
  scripts/wine-run.sh "$build/wineprefix" "$build/dropsum.exe" || status=$?
  exit "$status"
fi

# shellcheck source=desktop.sh
. scripts/desktop.sh
desktop_setup "$build/wineprefix" "$build/tests/e2e/window-probe.exe" "$build/tests/e2e/x11-user/x11-user" \
  "$PWD/build/demo"
dropsum_start "$build/dropsum.exe"
echo "Dropsum is open on the private display $DISPLAY; dropping $build/dropsum.exe onto it."
drop "$build/dropsum.exe"
shown=$(wait_result dropsum.exe) || {
  printf 'The window showed no digest within 60 s; window-probe says:\n%s\n' "$shown" >&2
  exit 1
}
echo "The window shows: $(sed -n 's/^digest: //p' <<<"$shown")"
echo "md5sum says:      $(md5sum <"$build/dropsum.exe" | cut -c1-32)"
screenshot "$PWD/build/screenshot.png"
echo "Screenshot: build/screenshot.png"
user close "$DROPSUM_XWINDOW"
dropsum_wait_exit 20
echo "Window closed; Dropsum ended with exit code $DROPSUM_STATUS."
