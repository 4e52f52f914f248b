#!/usr/bin/env bash
# The project's Wine prefix is private to the project: making one, and
# starting it again later (each start of its Wine server boots it anew),
# puts nothing into HOME, where Wine's menu builder would write desktop
# menu entries and file associations. Its Wine runs with a TMPDIR of the
# test's own, so that the throwaway prefix's server folder (which outlives
# the server) goes with the test.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
outer_tmp=${TMPDIR:-/tmp}
work=$(mktemp -d "$outer_tmp/dropsum-prefix-home.XXXXXX")
prefix=$work/prefix
home=$work/home
mkdir "$home" "$work/tmp"
export TMPDIR=$work/tmp
# Only this test's own prefix's server, which it started.
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null; WINEPREFIX=$prefix wineserver -w 2>/dev/null; rm -rf "$work"' EXIT
# Wine's XDG folders default to HOME's; none may point elsewhere.
in_home() {
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_DESKTOP_DIR -u DISPLAY HOME="$home" "$@"
}
passed=0
failed=0
check() {
  local written
  written=$(find "$home" -mindepth 1 | sed "s|^$home|~|")
  if [ -z "$written" ]; then
    echo "ok - $1: HOME is empty"
    passed=$((passed + 1))
  else
    echo "FAIL - $1: written into HOME:" $written
    failed=$((failed + 1))
  fi
}

if in_home "$source_dir/scripts/wine-prefix.sh" "$prefix"; then
  check "a new prefix"
  rm -rf "$home" && mkdir "$home"
  in_home env WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wine cmd.exe /c exit \
    >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w
  check "a later start of it"
  # server-DEVICE-INODE of the prefix, in whatever folder this Wine puts it.
  server=$(printf 'server-%x-%x' $(stat -c '%d %i' "$prefix"))
  if [ -n "$(find "$TMPDIR" -mindepth 2 -maxdepth 2 -name "$server")" ] &&
    [ -z "$(find "$outer_tmp" /tmp -mindepth 2 -maxdepth 2 -name "$server" 2>/dev/null)" ]; then
    echo "ok - the prefix's server folder is in the test's own TMPDIR, none in $outer_tmp"
    passed=$((passed + 1))
  else
    echo "FAIL - the prefix's server folder is not (only) in the test's own TMPDIR:" \
      $(find "$TMPDIR" "$outer_tmp" /tmp -mindepth 2 -maxdepth 2 -name "$server" 2>/dev/null | sort -u)
    failed=$((failed + 1))
  fi
else
  echo "FAIL - wine-prefix.sh could not make the prefix"
  failed=$((failed + 1))
fi
echo "wine_prefix_home: $passed passed, $failed failed"
