#!/usr/bin/env bash
# Runs a Windows program under Wine and exits with its code:
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix (absolute, or relative to the current folder) is created on
# first use. The program runs in the prefix's session (wine-session.sh), on
# this DISPLAY or, without one, on the session's private Xvfb; the last run
# of the prefix to end takes the Wine server and that Xvfb with it.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: wine-run.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
# shellcheck source=wine-session.sh
. "$(dirname "$0")/wine-session.sh"
trap wine_session_leave EXIT
trap 'exit 130' INT TERM HUP
wine_session_join "$1"
shift
status=0
wine_session_wine "$@" || status=$?
exit "$status"
