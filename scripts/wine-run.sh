#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...].
# The prefix is created on first use. With a DISPLAY the program replaces
# this script (same process id); without one a private Xvfb serves for this
# one run and goes with it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
shift
"$here/wine-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
[ -n "${DISPLAY:-}" ] && exec wine "$@"

# shellcheck source=xvfb.sh
. "$here/xvfb.sh"
start_private_xvfb
# Wine's desktop process outlives the program; it goes before its display.
trap 'wineserver -k 2>/dev/null || true; stop_private_xvfb' EXIT
status=0
wine "$@" || status=$?
exit "$status"
