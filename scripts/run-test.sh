#!/usr/bin/env bash
# Runs one test for ctest, which passes it only if it ran to its end:
#   run-test.sh [--closing-line ERE] PROGRAM [ARGS...]
# The program must exit with 0, print its closing line (by default
# GoogleTest's "[  PASSED  ] N tests." with N at least 1: a filter that
# matches nothing runs no test) and no GoogleTest failure line.
# The exit code alone would pass a program ended early from outside (a Wine
# program killed that way exits with 0); the closing line alone, as ctest's
# PASS_REGULAR_EXPRESSION checks it, would pass a sanitizer report or a
# crash after it.
set -uo pipefail
usage() {
  echo "usage: run-test.sh [--closing-line ERE] PROGRAM [ARGS...]" >&2
  exit 2
}
closing='^\[  PASSED  \] [1-9][0-9]* tests?\.'
if [ "${1:-}" = --closing-line ]; then
  [ $# -ge 2 ] || usage
  closing=$2
  shift 2
fi
[ $# -ge 1 ] || usage
# The output is kept in a file that is gone from its folder at once and read
# through this script's descriptor 3, so that even a killed run leaves none.
output=$(mktemp "${TMPDIR:-/tmp}/dropsum-test.XXXXXX") || exit 2
exec 3<>"$output"
rm -f "$output"
"$@" 2>&1 3>&- | tee /dev/fd/3
status=${PIPESTATUS[0]}

lines() { tr -d '\r' </dev/fd/3 | grep -Ec "$1"; }
if [ "$(lines '^\[  FAILED  \]')" -gt 0 ]; then
  verdict="GoogleTest reported failures (exit code $status)"
elif [ "$status" -ne 0 ]; then
  verdict="exit code $status after its output"
elif [ "$(lines "$closing")" -eq 0 ]; then
  verdict="exit code 0, but no closing line: it did not run to its end, or ran no test"
else
  exit 0
fi
echo "run-test.sh: FAILED: $verdict" >&2
exit 1
