#!/usr/bin/env bash
# ctest's fixture for the Windows tests: one Wine session (wine-session.sh)
# for a whole ctest run, so that its tests share one Wine server and Xvfb
# rather than each starting them anew whenever none happens to run:
#   wine-hold.sh start PREFIX   starts the session and holds it for this
#                               script's parent (ctest)
#   wine-hold.sh end PREFIX     lets it go; the session then ends once no run
#                               uses it, and this waits for that
# A hold whose ctest has ended (interrupted, killed) no longer counts.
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
  wine_session_hold
  echo "wine-hold: the session of $prefix is held for process $PPID"
else
  wine_session_release "$prefix"
  echo "wine-hold: the session of $prefix is let go by process $PPID"
fi
