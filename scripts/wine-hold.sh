#!/usr/bin/env bash
# ctest's fixture for the Windows tests: one Wine session (wine-session.sh)
# for a whole ctest run, so that its tests share one Wine server and Xvfb:
#   wine-hold.sh start PREFIX   starts the session and holds it for as long
#                               as this script's parent (ctest) lives
#   wine-hold.sh end PREFIX     lets it go; the session ends a few seconds
#                               after its last run
set -euo pipefail
if [ $# -ne 2 ] || { [ "$1" != start ] && [ "$1" != end ]; }; then
  echo "usage: wine-hold.sh start|end PREFIX" >&2
  exit 2
fi
# shellcheck source=wine-session.sh
. "$(dirname "$0")/wine-session.sh"
prefix=$(realpath -m -- "$2")
if [ "$1" = start ]; then
  trap wine_session_leave EXIT
  wine_session_join "$prefix"
  python3 "$WINE_SESSION_SCRIPTS/wine-session.py" hold "$prefix" "$PPID" 8>&-
  echo "wine-hold: the session of $prefix is held for process $PPID"
else
  python3 "$WINE_SESSION_SCRIPTS/wine-session.py" release "$prefix" "$PPID"
  echo "wine-hold: the session of $prefix is let go by process $PPID"
fi
