#!/usr/bin/env bash
# End-to-end test of Dropsum as a person uses it: the real program under
# Wine on an X display, files dropped onto it by XDND as a file manager drops
# them, keys typed, a close asked for as by a window manager; what it shows
# is read from another process and checked against md5sum and digest-text.
#
#   e2e.sh --prefix WINEPREFIX --dropsum EXE --probe EXE --user EXE --digest-text EXE --out DIR
#
# One Dropsum process serves every check; closing it comes last. Prints one
# line per check, a screenshot goes to DIR/screenshot.png; exits non-zero if
# any check failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/desktop.sh
. "$here/../../scripts/desktop.sh"

while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=$2 ;;
    --dropsum) dropsum_exe=$2 ;;
    --probe) probe_exe=$2 ;;
    --user) user_exe=$2 ;;
    --digest-text) digest_text_exe=$2 ;;
    --out) out=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done

mkdir -p "$out"
# Also kept beside the screenshot, for a run whose output was not seen.
exec > >(tee "$out/e2e.log") 2>&1

passed=0
failed=0

pass() {
  echo "ok - $1"
  passed=$((passed + 1))
}

fail() {
  echo "FAIL - $1"
  shift
  printf '%s\n' "$@" | sed 's/^/    /'
  failed=$((failed + 1))
}

expect_equal() {
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "expected: $2" "actual:   $3"; fi
}

md5_of() { md5sum <"$1" | cut -c1-32; }
digest_text_of() { "$DESKTOP_SOURCE_DIR/scripts/wine-run.sh" "$prefix" "$digest_text_exe" "$(windows_path "$1")"; }
show() { probe show --window "$DROPSUM_HWND"; }
boxes() { show | grep -E '^(file|digest): '; }
field() { sed -n "s/^$1: //p"; }

# The window state read until it matches or five seconds pass: the window
# may still be settling (focus, a just-typed key).
expect_state() {
  local description=$1 expected=$2 actual
  for _ in $(seq 50); do
    actual=$(show)
    [ "$actual" = "$expected" ] && break
    sleep 0.1
  done
  expect_equal "$description" "$expected" "$actual"
}

# drop_and_check DESCRIPTION NAME EXPECTED-DIGEST-TEXT PATH...
drop_and_check() {
  local description=$1 name=$2 expected=$3 result
  shift 3
  if ! drop "$@"; then
    fail "$description" "the drop did not go through"
    return
  fi
  result=$(wait_result "$name") || {
    fail "$description" "$result"
    return
  }
  expect_equal "$description" "$expected" "$(field digest <<<"$result")"
}

make_files() {
  files=$out/files
  rm -rf "$files"
  mkdir -p "$files/folder"
  printf 'The quick brown fox jumps over the lazy dog' >"$files/plain.txt"
  unicode_name="Grüße 文件 a b.txt"
  printf 'non-ASCII name, spaces too\n' >"$files/$unicode_name"
  printf 'first of two\n' >"$files/first.bin"
  printf 'second of two\n' >"$files/second.bin"
  printf 'small one\n' >"$files/small.txt"
  printf 'after the forged messages\n' >"$files/after-forge.txt"
  truncate -s 1G "$files/large.bin"
  # Longer than MAX_PATH as Wine names it (Z:\...), so no fixed-size buffer
  # or unprefixed open can hold it.
  local long_dir=$files/long windows_long_path
  while windows_long_path=$(windows_path "$long_dir/long-path-file.txt") && [ ${#windows_long_path} -le 300 ]; do
    long_dir=$long_dir/a-folder-name-of-forty-characters-------
  done
  mkdir -p "$long_dir"
  long_file=$long_dir/long-path-file.txt
  long_file_length=${#windows_long_path}
  printf 'deep down\n' >"$long_file"
}

check_start() {
  expect_state "at start the focus is in the file box and both boxes are empty" \
    "$(printf 'file: \ndigest: \nfocus: file\nmessage-box: no')"
}

# Tab shows that typed keys reach the window; Enter and Esc then must not
# close it (no OK or Cancel handling).
check_keys() {
  user keys "$DROPSUM_XWINDOW" Tab
  expect_state "Tab moves the focus to the digest box" \
    "$(printf 'file: \ndigest: \nfocus: digest\nmessage-box: no')"
  user keys "$DROPSUM_XWINDOW" Return Escape
  sleep 0.5
  if kill -0 "$DROPSUM_PID" 2>/dev/null && show >/dev/null; then
    pass "Enter and Esc leave the window open"
  else
    fail "Enter and Esc leave the window open" "the window or the process is gone"
  fi
}

check_drops() {
  drop_and_check "a dropped file: its name and its MD5" plain.txt "$(md5_of "$files/plain.txt")" \
    "$files/plain.txt"
  drop_and_check "a name with spaces and non-ASCII letters" "$unicode_name" \
    "$(md5_of "$files/$unicode_name")" "$files/$unicode_name"
  screenshot "$out/screenshot.png" && pass "screenshot saved to $out/screenshot.png" ||
    fail "screenshot saved" "import failed"
  drop_and_check "several files dropped at once: only the first is digested" first.bin \
    "$(md5_of "$files/first.bin")" "$files/first.bin" "$files/second.bin"
  local folder_text
  folder_text=$(digest_text_of "$files/folder")
  [[ $folder_text == "错误 / Error: "* ]] || fail "digest-text reports an error for a folder" "$folder_text"
  drop_and_check "a folder: the same error text as digest-text gives" folder "$folder_text" "$files/folder"
  drop_and_check "a path of $long_file_length characters is named and digested whole" \
    long-path-file.txt "$(md5_of "$long_file")" "$long_file"
}

# A large file dropped, then a small one: the small one's digest is shown,
# and once the large job has ended (its worker thread gone) it still is.
check_overtaken_job() {
  local description="a large file's late result does not replace a newer drop's"
  local start seconds baseline running result
  start=$(date +%s.%N)
  digest_text_of "$files/large.bin" >/dev/null
  seconds=$(seconds_since "$start")
  sleep 0.5
  baseline=$(dropsum_thread_count)
  drop "$files/large.bin" && drop "$files/small.txt" || {
    fail "$description" "a drop did not go through"
    return
  }
  result=$(wait_result small.txt) || {
    fail "$description" "$result"
    return
  }
  running=$(dropsum_thread_count)
  if [ "$running" -le "$baseline" ]; then
    fail "$description" "the large job had already ended when the small one's result came ($running threads)"
    return
  fi
  local limit
  limit=$(awk -v s="$seconds" 'BEGIN { printf "%d", (s * 10 + 30) * 10 }')
  for ((i = 0; i < limit; i++)); do
    [ "$(dropsum_thread_count)" -le "$baseline" ] && break
    sleep 0.1
  done
  if [ "$(dropsum_thread_count)" -gt "$baseline" ]; then
    fail "$description" "the large job did not end within $((limit / 10)) s (digest-text took $seconds s)"
    return
  fi
  expect_equal "$description" \
    "$(printf 'file: small.txt\ndigest: %s' "$(md5_of "$files/small.txt")")" "$(boxes)"
}

# The program's own hand-over message, sent by another process with and
# without its tag: nothing may change, and drops must still work afterwards.
check_forged_messages() {
  local before after faults rows row wparam lparam description
  rows=("0xBFFF|0x12345678|a forged 0xBFFF with the tag and a garbage address changes nothing"
        "0x0|0x12345678|a forged 0xBFFF without the tag changes nothing")
  for row in "${rows[@]}"; do
    IFS='|' read -r wparam lparam description <<<"$row"
    faults=$(dropsum_faults | wc -l)
    before=$(show) || {
      fail "$description" "the window did not answer before: $before"
      return
    }
    probe forge --window "$DROPSUM_HWND" --message 0xBFFF --wparam "$wparam" --lparam "$lparam" >/dev/null
    sleep 0.3
    if ! kill -0 "$DROPSUM_PID" 2>/dev/null; then
      fail "$description" "the program ended"
      return
    fi
    after=$(show) || {
      fail "$description" "the window did not answer after: $after"
      return
    }
    if [ "$(dropsum_faults | wc -l)" -ne "$faults" ]; then
      fail "$description" "it raised a fault:" "$(dropsum_faults | tail -n 3)"
      continue
    fi
    expect_equal "$description" "$before" "$after"
  done
  drop_and_check "drops still work after the forged messages" after-forge.txt \
    "$(md5_of "$files/after-forge.txt")" "$files/after-forge.txt"
}

check_no_faults() {
  expect_equal "no fault was raised in the program all along (its Wine exception log: $DROPSUM_LOG)" \
    "" "$(dropsum_faults)"
}

check_close() {
  local description="a window manager's close request ends the program with code 0 and no message box"
  user close "$DROPSUM_XWINDOW" || {
    fail "$description" "the close request could not be sent"
    return
  }
  if ! dropsum_wait_exit 20; then
    fail "$description" "still running 20 s later:" "$(show)"
    return
  fi
  expect_equal "$description" 0 "$DROPSUM_STATUS"
}

summary() { echo "e2e: $passed passed, $failed failed"; }

desktop_setup "$prefix" "$probe_exe" "$user_exe" "$out" || exit 1
make_files
if ! dropsum_start "$dropsum_exe"; then
  fail "Dropsum starts and its window is found"
  summary
  exit 1
fi
echo "Dropsum: Windows window $DROPSUM_HWND, X window $DROPSUM_XWINDOW, process $DROPSUM_PID"
for group in check_start check_keys check_drops check_overtaken_job check_forged_messages check_no_faults; do
  "$group"
  if ! kill -0 "$DROPSUM_PID" 2>/dev/null; then
    fail "Dropsum still runs after $group" "$(tail -n 5 "$DROPSUM_LOG")"
    summary
    exit 1
  fi
done
check_close
summary
[ "$failed" -eq 0 ]
