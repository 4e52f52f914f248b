#!/usr/bin/env bash
# A stand-in CTest project of two Windows tests through run-test.sh and
# wine-run.sh, without a DISPLAY: one runs dropsum.exe, which never ends by
# itself, under a 20 s time-out; the other starts window_win32_test.exe 6 s
# later. ctest ends the first at its time-out, with its children; the window
# test must pass, and nothing of the prefix be left once ctest has ended.
set -uo pipefail
. "$(dirname "$0")/common.sh"
[ -z "$(prefix_pids "$CHECK_PREFIX")" ] || { echo "the prefix is in use; run this alone" >&2; exit 2; }
project=$(mktemp -d)
trap 'rm -rf "$project"' EXIT
run="bash $CHECK_ROOT/scripts/run-test.sh $CHECK_ROOT/scripts/wine-run.sh $CHECK_PREFIX"
cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(stand_in NONE)
enable_testing()
add_test(NAME hanging COMMAND $run $CHECK_BUILD/dropsum.exe)
set_tests_properties(hanging PROPERTIES TIMEOUT 20)
add_test(NAME window COMMAND bash -c "sleep 6 && exec $run $CHECK_BUILD/tests/window_win32_test.exe")
set_tests_properties(window PROPERTIES TIMEOUT 400)
CMAKE
cmake -S "$project" -B "$project/build" >/dev/null || exit 2
env -u DISPLAY ctest --test-dir "$project/build" -j 2 --output-on-failure >"$project/ctest" 2>&1
grep -E 'Test +#|tests passed' "$project/ctest" | sed 's/^/    ctest: /'
check "the hanging test was ended at its time-out" grep -Eq 'hanging .*Timeout' "$project/ctest"
check "the window test beside it passes" grep -Eq 'window .*Passed' "$project/ctest"
grep -q 'window .*Passed' "$project/ctest" || grep -E 'X connection|FAILED|run-test' "$project/ctest" | head -n 5 | sed 's/^/    /'
# The session lingers a few seconds after its last run.
check "nothing of the prefix is left within 10 s of ctest's end" wait_prefix_empty "$CHECK_PREFIX" 10
wait_prefix_empty "$CHECK_PREFIX" 20 >/dev/null || prefix_pids "$CHECK_PREFIX" | xargs -r kill 2>/dev/null
check_summary
