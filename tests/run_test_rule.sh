#!/usr/bin/env bash
# The rule scripts/run-test.sh applies for ctest, against stand-in test
# programs: a test passes only if it printed its closing line and exited
# with 0, and printed no GoogleTest failure line.
set -uo pipefail
run_test=$(cd "$(dirname "$0")/.." && pwd)/scripts/run-test.sh

# expected exit of run-test.sh | what the program prints (printf format) | its exit code | run-test.sh options
cases=(
  "0|[==========] 3 tests ran.\n[  PASSED  ] 3 tests.\n|0||a whole run"
  "0|[  PASSED  ] 1 test.\r\n|0||a Windows program's line ending"
  "1|[ RUN      ] Md5.CountsLengthsPast32Bits\n|0||killed midway, exit code 0 (Wine)"
  "1||0||printed nothing, exit code 0"
  "1|[  PASSED  ] 2 tests.\n==1==ERROR: LeakSanitizer: detected memory leaks\n|23||a leak report after the closing line"
  "1|[  PASSED  ] 2 tests.\n|134||a crash after the closing line"
  "1|[  PASSED  ] 1 test.\n[  FAILED  ] 1 test, listed below:\n|0||a failure line, exit code 0"
  "1|[==========] 0 tests from 0 test suites ran.\n[  PASSED  ] 0 tests.\n|0||no test ran (a filter that matches none)"
  "0|ok - one\ne2e: 1 passed, 0 failed\n|0|--closing-line ^e2e: [0-9]+ passed, 0 failed$|a closing line of its own"
  "1|FAIL - one\ne2e: 0 passed, 1 failed\n|0|--closing-line ^e2e: [0-9]+ passed, 0 failed$|its own closing line says a check failed"
)

failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r expected output status option description <<<"$row"
  options=()
  [ -z "$option" ] || options=("${option%% *}" "${option#* }")
  actual=0
  bash "$run_test" "${options[@]}" bash -c 'printf "$1"; exit "$2"' stand-in "$output" "$status" >/dev/null 2>&1 ||
    actual=$?
  if [ "$actual" = "$expected" ]; then
    echo "ok - $description: run-test.sh exits with $actual"
  else
    echo "FAIL - $description: run-test.sh exits with $actual, not $expected"
    failed=$((failed + 1))
  fi
done

actual=0
bash "$run_test" --closing-line >/dev/null 2>&1 || actual=$?
if [ "$actual" = 2 ]; then
  echo "ok - --closing-line without its value: the usage, exit code 2"
else
  echo "FAIL - --closing-line without its value: exit code $actual, not the usage's 2"
  failed=$((failed + 1))
fi

# A run killed midway leaves no file of its output behind.
folder=$(mktemp -d)
TMPDIR=$folder bash "$run_test" sleep 10 >/dev/null 2>&1 &
runner=$!
# Its program runs once the output file has been made.
for _ in $(seq 100); do
  children=$(pgrep -P "$runner" -x sleep) && break
  sleep 0.1
done
children=$(pgrep -P "$runner")
{
  kill -KILL "$runner"
  wait "$runner"
  # shellcheck disable=SC2086  # one id a word
  kill $children
} 2>/dev/null
left=$(ls -A "$folder")
rm -rf "$folder"
if [ -z "$left" ]; then
  echo "ok - a killed run leaves no output file"
else
  echo "FAIL - a killed run leaves its output file: $left"
  failed=$((failed + 1))
fi
echo "run-test.sh rule: $((${#cases[@]} + 2)) cases, $failed failed"
[ "$failed" -eq 0 ]
