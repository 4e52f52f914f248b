#!/usr/bin/env bash
# Installs what is missing, then configures, builds and tests every preset,
# each one even if an earlier one failed, and ends with one line per preset;
# exits non-zero if any failed. JOBS sets the build and test jobs (default:
# the number of cores). The windows presets' tests run under Wine on the
# prefix's private Xvfb, never on your display, in the prefix's session,
# which ends a few seconds after its last run (a Dropsum opened by
# scripts/run.sh, say, keeps it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# shellcheck source=wine-session.sh
. scripts/wine-session.sh
trap wine_session_leave EXIT
trap 'exit 130' INT TERM HUP
unset DISPLAY

presets=(native native-clang native-asan native-tsan windows windows-clang)
jobs=${JOBS:-$(nproc)}

# test_preset PRESET: sets step to the step that failed.
test_preset() {
  local preset=$1 status=0
  step=configure
  cmake --preset "$preset" >/dev/null || return
  step=build
  cmake --build --preset "$preset" -j "$jobs" || return
  if [[ $preset == windows* ]]; then
    # The prefix made (or its settings brought up to date) before the tests;
    # ctest's fixture keeps the session for all of them.
    step="Wine prefix"
    wine_session_join "$PWD/build/$preset/wineprefix" || return
  fi
  step=tests
  # Without the session's lock: a child of ctest that outlived the run would
  # hold it for good.
  ctest --preset "$preset" -j "$jobs" 8>&- || status=$?
  wine_session_leave
  return "$status"
}

# failed_tests PRESET: each failed test with the log that has its cause.
failed_tests() {
  local build=build/$1 test log list=
  local failed=$build/Testing/Temporary/LastTestsFailed.log
  [ -f "$failed" ] && while IFS=: read -r _ test; do
    case $test in
      e2e) log=$build/e2e/last/e2e.log ;;
      *) log=$build/Testing/Temporary/LastTest.log ;;
    esac
    list+="${list:+, }$test ($log)"
  done <"$failed"
  echo "${list:-none listed; see $build/Testing/Temporary/LastTest.log}"
}

summary=()
failures=0
for preset in "${presets[@]}"; do
  echo "=== $preset"
  if test_preset "$preset"; then
    summary+=("$(printf '  %-14s passed' "$preset")")
  else
    [ "$step" = tests ] && step="tests: $(failed_tests "$preset")"
    summary+=("$(printf '  %-14s FAILED at %s' "$preset" "$step")")
    failures=$((failures + 1))
  fi
done
echo "=== summary"
printf '%s\n' "${summary[@]}"
[ "$failures" -eq 0 ]
