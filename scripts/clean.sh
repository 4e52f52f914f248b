#!/usr/bin/env bash
# Removes what the project made in this clone and for it: build/ (every
# preset's build, the Wine prefixes, the tests' and benchmarks' output,
# check-copy's and the release's trees) and dist/ (the release); in the
# temporary folder, the Wine server folders of this clone's prefixes.
# A session of one of this clone's prefixes that is still up (a Dropsum of
# scripts/run.sh, a test run, or one lingering after its last run) is ended
# first, through its supervisor, which ends all its Wine programs; if it does
# not end, nothing is removed.
# The packages that install-deps.sh installed stay: they are yours to keep
# or remove (scripts/install-deps.sh lists them).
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

# The supervisor of a prefix's session that is up (its process id), if any.
session_supervisor() {
  wine_session_record "$1/.session" && echo "${WINE_SESSION_RECORD[0]%.*}"
}
for prefix in ${prefixes[@]+"${prefixes[@]}"}; do
  supervisor=$(session_supervisor "$prefix") || continue
  echo "Ending the open Wine session of ${prefix#"$PWD"/} (its Dropsum windows and tests end)"
  kill -TERM "$supervisor" 2>/dev/null || true
  for ((i = 0; i < 300; i++)); do
    session_supervisor "$prefix" >/dev/null || continue 2
    sleep 0.1
  done
  echo "clean.sh: the session of ${prefix#"$PWD"/} did not end within 30 s; nothing was removed." >&2
  exit 1
done

# Each prefix's Wine server folder, where the session's supervisor looks for
# the server; once the server has ended only a lock file is left there.
for prefix in ${prefixes[@]+"${prefixes[@]}"}; do
  while IFS= read -r server; do
    [ -d "$server" ] && [ -O "$server" ] || continue
    rm -rf "$server"
    rmdir "$(dirname "$server")" 2>/dev/null || true
  done < <(python3 scripts/wine-session.py server-folders "$prefix")
done

rm -rf build dist
echo "Removed build/ and dist/."

# What a run that was killed leaves in the temporary folder; another clone's
# run may be using such a file now, so it is named, not removed.
left=$(find "${TMPDIR:-/tmp}" /tmp -maxdepth 1 -name 'dropsum-*' -user "$(id -u)" 2>/dev/null | sort -u)
if [ -n "$left" ]; then
  echo "Left in the temporary folder by the project's runs (by one that was killed, or one running now in" \
    "another clone); remove them once no run of the project is going:"
  echo "$left"
fi
