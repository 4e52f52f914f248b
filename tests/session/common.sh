# shellcheck shell=bash
# Sourced by the session checks in this folder: each runs by hand, against a
# built windows preset (build/windows), in the build's own prefix, ends only
# what it started, and prints one "ok -" or "FAIL -" line per check.
CHECK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
CHECK_BUILD=$CHECK_ROOT/build/windows
# shellcheck disable=SC2034  # for the checks that source this
CHECK_PREFIX=$CHECK_BUILD/wineprefix
check_failed=0

check() {
  local description=$1
  shift
  if "$@"; then echo "ok - $description"; else echo "FAIL - $description"; check_failed=$((check_failed + 1)); fi
}

not() { ! "$@"; }

# Processes of the prefix: every one whose environment names it (Wine's
# processes, its server, and what the session started), zombies left out.
prefix_pids() {
  local environ pid
  for environ in $(grep -lzxF "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" != "$$" ] && [ "$pid" != "$BASHPID" ] || continue
    awk '{ sub(/^.*\) /, "") } $1 != "Z" { found = 1 } END { exit !found }' "/proc/$pid/stat" 2>/dev/null &&
      echo "$pid"
  done
}

# prefix_programs PREFIX NAME: the prefix's processes whose program is NAME.
prefix_programs() {
  local pid
  for pid in $(prefix_pids "$1"); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */"$2" ]] && echo "$pid"
  done
}

# The prefix's Wine servers: each is a child of the session's supervisor or
# runs on its own (its parent is init), while a wineserver command that asks
# one something (-k, -w) is a child of a script.
prefix_servers() {
  local pid parent
  for pid in $(prefix_programs "$1" wineserver64); do
    parent=$(ps -o ppid= -p "$pid" | tr -d ' ')
    [ "$parent" = 1 ] || tr '\0' ' ' <"/proc/$parent/cmdline" 2>/dev/null | grep -q 'wine-session\.py serve' &&
      echo "$pid"
  done
}

# windows_program PREFIX NAME: the prefix's Windows processes whose command
# line names NAME (dropsum.exe, say).
windows_program() {
  local pid
  for pid in $(prefix_programs "$1" wine64); do
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$2" && echo "$pid"
  done
}

# wait_windows_program PREFIX NAME SECS: prints the first such process.
wait_windows_program() {
  local i found
  for ((i = 0; i < $3 * 4; i++)); do
    found=$(windows_program "$1" "$2" | head -n 1)
    [ -n "$found" ] && echo "$found" && return 0
    sleep 0.25
  done
  return 1
}

# sample PREFIX FILE: from now until killed, appends the ids of the prefix's
# Wine servers and Xvfbs to FILE every fifth of a second, as "server PID" and
# "Xvfb PID".
sample() {
  while :; do
    prefix_servers "$1" | sed 's/^/server /' >>"$2"
    prefix_programs "$1" Xvfb | sed 's/^/Xvfb /' >>"$2"
    sleep 0.2
  done
}

# sampled KIND FILE: how many processes of that kind FILE saw.
sampled() { grep "^$1 " "$2" | sort -u | wc -l; }

# wait_prefix_empty PREFIX SECS: until no process of the prefix is left.
wait_prefix_empty() {
  local i
  for ((i = 0; i < $2 * 4; i++)); do
    [ -z "$(prefix_pids "$1")" ] && return 0
    sleep 0.25
  done
  echo "    left: $(prefix_pids "$1" | xargs -r ps -o pid=,args= -p | tr '\n' ';')"
  return 1
}

check_summary() {
  echo "$(basename "$0"): $check_failed failed"
  [ "$check_failed" -eq 0 ]
}
