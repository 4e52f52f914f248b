#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...].
# The prefix is created on first use; without a DISPLAY a private Xvfb
# serves for this one run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
shift
"$here/wine-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${DISPLAY:-}" ]; then
  # shellcheck source=xvfb.sh
  . "$here/xvfb.sh"
  start_private_xvfb
fi
status=0
wine "$@" || status=$?
exit "$status"
