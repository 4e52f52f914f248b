# shellcheck shell=bash
# Sourced by the script tests (setup_scripts, release, clean):
#   check DESCRIPTION COMMAND...   runs COMMAND; prints "ok - DESCRIPTION" or
#                                  "FAIL - DESCRIPTION" and counts it
#   checks_summary NAME            the closing line run-test.sh asks for:
#                                  "NAME: P passed, F failed"
passed=0
failed=0

check() {
  local description=$1
  shift
  if "$@"; then
    echo "ok - $description"
    passed=$((passed + 1))
  else
    echo "FAIL - $description"
    failed=$((failed + 1))
  fi
}

checks_summary() { echo "$1: $passed passed, $failed failed"; }
