#!/usr/bin/env bash
# Removes what the project made in this clone and for it: build/ (every
# preset's build, the Wine prefixes, the tests' and benchmarks' output,
# check-copy's and the release's trees) and dist/ (the release); in the
# temporary folder, the Wine server folders of this clone's prefixes and
# the desktop lock files (dropsum-desktop-*.lock) that no run holds.
# A session of one of this clone's prefixes that is still open (a Dropsum
# of scripts/run.sh, a test run) is ended first: its Wine programs end with
# their server, and the session then ends as when its last run leaves.
# If it does not end (a ctest run still holds it), nothing is removed.
# The packages that install-deps.sh installed stay: they are yours to keep
# or remove (the README lists them).
#   clean.sh
set -euo pipefail
if [ $# -ne 0 ]; then
  echo "usage: clean.sh" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
# shellcheck source=wine-session.sh
. scripts/wine-session.sh

# This clone's Wine prefixes: the folders in build/ that hold a drive_c.
prefixes=()
if [ -d build ]; then
  while IFS= read -r -d '' drive; do prefixes+=("$(dirname "$drive")"); done \
    < <(find "$PWD/build" -name drive_c -type d -prune -print0)
fi

session_open() {
  local display pid start inode phase
  wine_session_state "$1"
}
for prefix in ${prefixes[@]+"${prefixes[@]}"}; do
  session_open "$prefix" || continue
  echo "Ending the open Wine session of ${prefix#"$PWD"/} (its Dropsum windows and tests end)"
  TMPDIR=/tmp WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  for ((i = 0; i < 300; i++)); do
    session_open "$prefix" || break
    sleep 0.1
  done
  if session_open "$prefix"; then
    echo "clean.sh: the session of ${prefix#"$PWD"/} is still held (a ctest run of this clone?);" \
      "let it end, then run clean.sh again. Nothing was removed." >&2
    exit 1
  fi
done

# Wine keeps each prefix's server folder, server-DEVICE-INODE, in a folder
# of the temporary folder that the prefix names in its file "wineserver".
# Once the server has ended only a lock file is left there.
for prefix in ${prefixes[@]+"${prefixes[@]}"}; do
  [ -f "$prefix/wineserver" ] || continue
  folder=$(cat "$prefix/wineserver")
  [[ $folder =~ ^wine-[A-Za-z0-9]+$ ]] || continue
  read -r device inode < <(stat -c '%d %i' "$prefix")
  server=/tmp/$folder/$(printf 'server-%x-%x' "$device" "$inode")
  [ -d "$server" ] && [ -O "$server" ] || continue
  rm -rf "$server"
  rmdir "/tmp/$folder" 2>/dev/null || true
done

rm -rf build dist
echo "Removed build/ and dist/."

# One lock file per display, shared by every clone's desktop runs: removed
# only while this script holds it, so never under a run that uses it.
for lock in /tmp/dropsum-desktop-*.lock; do
  [ -f "$lock" ] && [ -O "$lock" ] || continue
  { flock -xn 9 && rm -f "$lock"; } 9<"$lock" || true
done

# What a run that was killed leaves in the temporary folder; another clone's
# run may be using such a file now, so it is named, not removed.
left=$(find "${TMPDIR:-/tmp}" /tmp -maxdepth 1 -name 'dropsum-*' -user "$(id -u)" 2>/dev/null | sort -u)
if [ -n "$left" ]; then
  echo "Left in the temporary folder by the project's runs (by one that was killed, or one running now in" \
    "another clone); remove them once no run of the project is going:"
  echo "$left"
fi
