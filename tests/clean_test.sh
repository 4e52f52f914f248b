#!/usr/bin/env bash
# scripts/clean.sh in a fresh clone (under a path with a space and Chinese)
# against stand-ins of what the project makes: afterwards the clone's
# `git status --ignored` is a fresh clone's, the Wine server folder of its
# prefix is gone from the temporary folder, and what is not the clone's
# stays (another clone's build and server folder, the person's own file in
# the clone). An open session of its prefix is ended through its supervisor
# first (a stand-in process in the session's record); one that does not end
# stops clean.sh before it removes anything.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-clean-test.XXXXXX")
tag=$(basename "$work" | tr -dc 'A-Za-z0-9')
# Stand-ins of Wine's server folders, in a temporary folder of this run's.
export DROPSUM_WINE_TMPDIR=$work/tmp
ours=$DROPSUM_WINE_TMPDIR/wine-${tag}ours
theirs=$DROPSUM_WINE_TMPDIR/wine-${tag}theirs
session=
cleanup() {
  [ -z "$session" ] || kill "$session" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=checks.sh
. "$source_dir/tests/checks.sh"

clone="$work/clean 克隆"
git clone -q --no-checkout "$source_dir" "$clone" && git -C "$clone" checkout -q --detach "$(git -C "$source_dir" rev-parse HEAD)" ||
  { echo "clean: no clone"; exit 1; }
cp "$source_dir/scripts/clean.sh" "$source_dir/scripts/wine-session.py" "$clone/scripts/"  # the ones under test
echo "the person's own" >"$clone/notes.txt"
fresh=$(git -C "$clone" status --ignored --porcelain)

# What the project's runs make, as stand-ins.
stand_ins() {
  local prefix=$clone/build/windows/wineprefix device inode
  mkdir -p "$prefix/drive_c/users" "$clone/build/native/tests" "$clone/build/windows/e2e/last" "$clone/dist" \
    "$clone/build/release/build/windows" "$clone/build/windows/bench-e2e"
  echo x >"$clone/build/native/tests/文件 名.o"
  echo x >"$clone/build/windows/bench-e2e/dropsum.log"
  echo x >"$clone/dist/SHA256SUMS"
  mkdir -p "$prefix/.session"
  touch "$prefix/.session/runs.lock" "$prefix/.session/start.lock" "$prefix/.session/log"
  basename "$ours" >"$prefix/wineserver"
  read -r device inode < <(stat -c '%d %i' "$prefix")
  mkdir -p "$ours/$(printf 'server-%x-%x' "$device" "$inode")" "$theirs/server-1-2"
  touch "$ours/$(printf 'server-%x-%x' "$device" "$inode")/lock" "$theirs/server-1-2/lock"
  mkdir -p "$work/other clone/build/windows"
  echo x >"$work/other clone/build/windows/dropsum.exe"
}

# An open session of the clone's prefix: a live process in its record, as
# the supervisor writes it; IGNORE_TERM makes one that does not end.
open_session() {
  local prefix=$clone/build/windows/wineprefix start
  if [ -n "${1:-}" ]; then (trap '' TERM && exec sleep 600) & else sleep 600 & fi
  session=$!
  start=$(awk '{ sub(/^.*\) /, "") } { print $20 }' "/proc/$session/stat")
  echo "$session.$start :99 up" >"$prefix/.session/record"
}

run_clean() {  # output and status of clean.sh
  local status=0
  bash "$clone/scripts/clean.sh" >"$work/clean.out" 2>&1 || status=$?
  return "$status"
}

# --- a session that does not end: nothing removed.
stand_ins
open_session IGNORE_TERM
status=0
run_clean || status=$?
check "a session that does not end: exit 1, saying so, nothing removed" eval \
  '[ "$status" = 1 ] && grep -q "did not end" "$work/clean.out" && [ -d "$clone/build/windows/wineprefix" ] &&
    [ -d "$clone/dist" ] && [ -e "$ours" ]'
kill -KILL "$session" 2>/dev/null
wait "$session" 2>/dev/null
session=

# --- an open session that ends, and everything else.
open_session
status=0
run_clean || status=$?
[ "$status" = 0 ] || cat "$work/clean.out"
check "clean.sh exits 0" test "$status" = 0
check "the open session is ended first, through its supervisor" eval \
  'grep -q "Ending the open Wine session" "$work/clean.out" && [ -z "$(awk '"'"'$3 != "Z"'"'"' "/proc/$session/stat" 2>/dev/null)" ]'
check "the clone's git status --ignored is a fresh clone's" test "$(git -C "$clone" status --ignored --porcelain)" = "$fresh"
check "the person's own file stays" test -f "$clone/notes.txt"
check "the Wine server folder of the clone's prefix is gone" test ! -e "$ours"
check "another prefix's server folder stays" test -f "$theirs/server-1-2/lock"
check "another clone's build stays" test -f "$work/other clone/build/windows/dropsum.exe"

# --- nothing to clean: nothing to say but that.
status=0
run_clean || status=$?
check "a second run: exit 0, nothing to end" eval '[ "$status" = 0 ] && ! grep -q Ending "$work/clean.out"'

checks_summary clean
