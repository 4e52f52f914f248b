#!/usr/bin/env bash
# scripts/clean.sh in a fresh clone (under a path with a space and Chinese)
# against stand-ins of what the project makes: afterwards the clone's
# `git status --ignored` is a fresh clone's, the Wine server folder of its
# prefix and an unheld desktop lock file are gone from the temporary folder,
# and what is not the clone's stays (another clone's build and server folder,
# a held lock file, the person's own file in the clone). An open session of
# its prefix is ended through its Wine server first (a stand-in wineserver);
# one that stays held stops clean.sh before it removes anything.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-clean-test.XXXXXX")
tag=$(basename "$work" | tr -dc 'A-Za-z0-9')
# Stand-ins in the temporary folder: named after this run, removed with it.
ours=/tmp/wine-${tag}ours
theirs=/tmp/wine-${tag}theirs
free_lock=/tmp/dropsum-desktop-:${tag}free.lock
held_lock=/tmp/dropsum-desktop-:${tag}held.lock
session=
cleanup() {
  [ -z "$session" ] || kill "$session" 2>/dev/null
  rm -rf "$work" "$ours" "$theirs" "$free_lock" "$held_lock"
}
trap cleanup EXIT
# shellcheck source=checks.sh
. "$source_dir/tests/checks.sh"

clone="$work/clean 克隆"
git clone -q --no-checkout "$source_dir" "$clone" && git -C "$clone" checkout -q --detach "$(git -C "$source_dir" rev-parse HEAD)" ||
  { echo "clean: no clone"; exit 1; }
cp "$source_dir/scripts/clean.sh" "$clone/scripts/"  # the one under test
echo "the person's own" >"$clone/notes.txt"
fresh=$(git -C "$clone" status --ignored --porcelain)

# A stand-in wineserver: records its calls; -k ends the stand-in session's
# process, as the real one ends the session's programs, unless HOLD is set.
mkdir "$work/bin"
cat >"$work/bin/wineserver" <<EOF
#!/usr/bin/env bash
echo "\$* TMPDIR=\$TMPDIR WINEPREFIX=\$WINEPREFIX" >>"$work/wineserver.calls"
[ "\$1" = -k ] && [ -z "\${HOLD:-}" ] && [ -f "$work/session.pid" ] && kill "\$(cat "$work/session.pid")"
exit 0
EOF
chmod +x "$work/bin/wineserver"

# What the project's runs make, as stand-ins.
stand_ins() {
  local prefix=$clone/build/windows/wineprefix device inode
  mkdir -p "$prefix/drive_c/users" "$clone/build/native/tests" "$clone/build/windows/e2e/last" "$clone/dist" \
    "$clone/build/release/build/windows" "$clone/build/windows/bench-e2e"
  echo x >"$clone/build/native/tests/文件 名.o"
  echo x >"$clone/build/windows/bench-e2e/dropsum.log"
  echo x >"$clone/dist/SHA256SUMS"
  touch "$prefix.runs.lock" "$prefix.session.lock" "$prefix.lock" "$clone/build/windows/wineprefix.session.log"
  basename "$ours" >"$prefix/wineserver"
  read -r device inode < <(stat -c '%d %i' "$prefix")
  mkdir -p "$ours/$(printf 'server-%x-%x' "$device" "$inode")" "$theirs/server-1-2"
  touch "$ours/$(printf 'server-%x-%x' "$device" "$inode")/lock" "$theirs/server-1-2/lock"
  touch "$free_lock" "$held_lock"
  mkdir -p "$work/other clone/build/windows"
  echo x >"$work/other clone/build/windows/dropsum.exe"
}

# An open session of the clone's prefix: a live process in its record, as
# wine-session.sh writes it.
open_session() {
  local prefix=$clone/build/windows/wineprefix start
  sleep 600 &
  session=$!
  echo "$session" >"$work/session.pid"
  start=$(awk '{ sub(/^.*\) /, "") } { print $20 }' "/proc/$session/stat")
  echo ":99 $session $start $(stat -c %d:%i "$prefix") running" >"$prefix.session"
}

run_clean() {  # output and status of clean.sh, the held lock file held meanwhile
  local status=0
  exec 9<"$held_lock"
  flock -s 9
  env "$@" PATH="$work/bin:$PATH" bash "$clone/scripts/clean.sh" >"$work/clean.out" 2>&1 || status=$?
  exec 9<&-
  return "$status"
}

# --- a session that stays held: nothing removed.
stand_ins
open_session
status=0
run_clean HOLD=yes || status=$?
check "a session that does not end: exit 1, saying so, nothing removed" eval \
  '[ "$status" = 1 ] && grep -q "still held" "$work/clean.out" && [ -d "$clone/build/windows/wineprefix" ] &&
    [ -d "$clone/dist" ] && [ -e "$free_lock" ]'
kill "$session" 2>/dev/null
wait "$session" 2>/dev/null
session=

# --- an open session that ends, and everything else.
rm -f "$work/wineserver.calls"
open_session
status=0
run_clean || status=$?
[ "$status" = 0 ] || cat "$work/clean.out"
check "clean.sh exits 0" test "$status" = 0
check "the open session is ended first through its prefix's Wine server, with TMPDIR=/tmp" eval \
  '[ "$(cat "$work/wineserver.calls")" = "-k TMPDIR=/tmp WINEPREFIX=$clone/build/windows/wineprefix" ] &&
    [ -z "$(awk '"'"'$3 != "Z"'"'"' "/proc/$session/stat" 2>/dev/null)" ]'
check "the clone's git status --ignored is a fresh clone's" test "$(git -C "$clone" status --ignored --porcelain)" = "$fresh"
check "the person's own file stays" test -f "$clone/notes.txt"
check "the Wine server folder of the clone's prefix is gone" test ! -e "$ours"
check "another prefix's server folder stays" test -f "$theirs/server-1-2/lock"
check "an unheld desktop lock file is gone, a held one stays" test ! -e "$free_lock" -a -e "$held_lock"
check "another clone's build stays" test -f "$work/other clone/build/windows/dropsum.exe"

# --- nothing to clean: nothing to say but that.
status=0
run_clean || status=$?
check "a second run: exit 0, nothing to end" eval '[ "$status" = 0 ] && ! grep -q Ending "$work/clean.out"'

checks_summary clean
