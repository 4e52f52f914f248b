#!/usr/bin/env bash
# End-to-end test of Dropsum as a person uses it: the real program under
# Wine on an X display, files dropped onto it by XDND as a file manager drops
# them, keys typed, a close asked for as by a window manager; what it shows
# is read from another process and checked against md5sum and digest-text.
#
#   e2e.sh [--seconds N] --prefix WINEPREFIX --dropsum EXE --probe EXE --user EXE --digest-text EXE --out DIR
#
# One Dropsum process serves every check up to closing it; a second one
# then shows the fatal box, which ends its run. Prints one
# line per check; what it saw goes to a folder of its own in DIR (runs of one
# build may overlap), named by its start, which DIR/last names: the log, a
# screenshot, Dropsum's log, the files dropped. Exits non-zero if any check
# failed. With --seconds (the time-out it runs under), every wait
# ends in time for a failure to be reported rather than killed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/desktop.sh
. "$here/../../scripts/desktop.sh"

while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2 ;;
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
# The ten latest runs are kept.
find "$out" -mindepth 1 -maxdepth 1 -type d -name '20*' | sort | head -n -9 | xargs -r rm -rf
out=$(mktemp -d "$out/$(date +%Y%m%d-%H%M%S).XXXX") || exit 1
ln -sfn "$(basename "$out")" "$(dirname "$out")/last"
# Also kept beside the screenshot, for a run whose output was not seen.
exec > >(tee "$out/e2e.log") 2>&1

passed=0
failed=0
WATCHED_DROPS=40
# Wine's own errors, on the standard error of each Wine program run here, so
# that one that Wine could not run says why (a failure shows it).
export WINEDEBUG=-all,err+all
# The close check and the summary need the last 30 s.
DEADLINE=$((SECONDS + ${seconds:-600} - 30))

# wait_limit SECS: SECS, or what is left before the deadline if that is less.
wait_limit() {
  local left=$((DEADLINE - SECONDS))
  if [ "$left" -lt "$1" ]; then echo $((left > 1 ? left : 1)); else echo "$1"; fi
}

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

# run_probe NAME ARGS...: window-probe ARGS as run_helper runs it, for a
# command that may run again (it only reads, or waits for a state). The probe
# prints a line on every way its code ends; one that Wine ended before it
# said a word (a start that failed) is run again, said in the log, up to
# three times.
run_probe() {
  local name=$1 attempt
  shift
  for attempt in 1 2 3; do
    run_helper "$name" probe "$@" && return 0
    [ -z "$helper_output" ] && [ "$attempt" -lt 3 ] || return 1
    note_silent_probe "$name" "$helper_status" "$out/helper-last.err"
  done
}

# note_silent_probe NAME STATUS ERROR-FILE: a line in the log for a probe
# that ended without a word, before it runs again.
note_silent_probe() {
  echo "    note: $1 ended without a word ($(exit_status_text "$2"); standard error: $(tr '\n' ' ' <"$3" |
    cut -c1-300)); it runs again"
}

# run_helper NAME COMMAND...: runs a helper program (window-probe, x11-user,
# digest-text) with its standard error kept apart, and sets helper_name,
# helper_output (its standard output) and helper_status, for helper_failure.
run_helper() {
  helper_name=$1
  shift
  helper_output=$("$@" 2>"$out/helper.err") && helper_status=0 || helper_status=$?
  cp "$out/helper.err" "$out/helper-last.err"
  return "$helper_status"
}

# helper_failure [NAME STATUS OUTPUT ERROR-FILE]: how a helper program ended,
# for a failure: its exit status in words, what it printed, its standard
# error, and whether the Wine session it ran in has ended meanwhile (then
# every Wine program of the session was ended with it). Without arguments,
# the last run_helper's.
helper_failure() {
  local name=${1:-$helper_name} status=${2:-$helper_status} output=${3-$helper_output}
  local errors=${4:-$out/helper-last.err}
  echo "$name: $(exit_status_text "$status")"
  if [ -n "$output" ]; then
    echo "its output:"
    printf '%s\n' "$output" | tail -n 8 | sed 's/^/  /'
  else
    echo "its output: nothing"
  fi
  if [ -s "$errors" ]; then
    echo "its standard error:"
    tail -n 8 "$errors" | sed 's/^/  /'
  else
    echo "its standard error: nothing"
  fi
  session_state
}

# Whether the session has ended, and why: asked for two seconds, as a
# death in the session can reach a program before the session's record.
session_state() {
  for _ in {1..20}; do
    wine_session_ended 2>&1 && return
    sleep 0.1
  done
  echo "the prefix's Wine session is still up"
}

# An exit status in words. A Wine program's is the low byte of its NT status
# when Wine ended it: two of those are named, as under WINEDEBUG=-all Wine
# says nothing of them itself.
exit_status_text() {
  case $1 in
    0) echo "exit code 0 without the line it ends with on success, as Wine ends a program whose Wine server has gone" ;;
    5) echo "exit code 5, as Wine ends a program on a fault it did not handle (0xC0000005, an access violation)" ;;
    53) echo "exit code 53, as Wine ends a program that could not start (0xC0000135, a DLL not found)" ;;
    *)
      if [ "$1" -gt 128 ]; then
        echo "killed by SIG$(kill -l "$(($1 - 128))" 2>/dev/null) (exit status $1)"
      else
        echo "exit code $1"
      fi
      ;;
  esac
}
boxes_of() { grep -E '^(file|digest): ' <<<"$1"; }
field() { sed -n "s/^$1: //p"; }

# read_window_until SECS PREDICATE: reads the window state into $seen until
# the function PREDICATE holds for it, or SECS (at most what is left before
# the deadline) have passed. On a busy machine the window may be slow to
# answer, and a probe may give no answer at all (its Wine process slow to
# start): it is asked again. A window that is gone is not waited for.
read_window_until() {
  local end=$((SECONDS + $(wait_limit "$1")))
  while :; do
    seen=$(show 2>"$out/probe.err") && seen_status=0 || seen_status=$?
    seen_at=$SECONDS
    [ "$seen_status" -eq 0 ] && "$2" && return 0
    [ "$seen" != "window: gone" ] && [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
answered() { true; }

# What the last read saw, for a failure: the state, or how the probe ended.
last_seen() {
  if [ "$seen_status" -eq 0 ]; then
    printf '%s\n' "$seen"
  else
    echo "(read $((SECONDS - seen_at)) s ago)"
    helper_failure "window-probe show" "$seen_status" "$seen" "$out/probe.err"
  fi
}

# The window state read until it matches: the window may still be settling
# (focus, a just-typed key), and slow to answer.
expect_state() {
  local description=$1
  expected_state=$2
  if read_window_until 30 shows_expected_state; then
    pass "$description"
  else
    fail "$description" "expected:" "$expected_state" "last seen:" "$(last_seen)"
  fi
}
shows_expected_state() { [ "$seen" = "$expected_state" ]; }

# Whether the last wait-result printed its result.
has_result() { grep -q '^digest: ' <<<"$helper_output"; }

# drop_and_check DESCRIPTION NAME EXPECTED-DIGEST-TEXT PATH...
drop_and_check() {
  local description=$1 name=$2 expected=$3
  shift 3
  run_helper "x11-user drop" drop "$@" || {
    fail "$description" "the drop did not go through:" "$(helper_failure)"
    return
  }
  run_probe "window-probe wait-result" wait-result --window "$DROPSUM_HWND" --file "$name" \
    --timeout "$(wait_limit 60)" && has_result || {
    fail "$description" "$(helper_failure)"
    return
  }
  expect_equal "$description" "$expected" "$(field digest <<<"$helper_output")"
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
  printf 'named like a device\n' >"$files/nul.txt"
  printf 'named like the console\n' >"$files/con"
  printf 'first of the turns\n' >"$files/turn-0.txt"
  printf 'second of the turns\n' >"$files/turn-1.txt"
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
  run_helper "x11-user keys" user keys "$DROPSUM_XWINDOW" Tab ||
    fail "Tab typed into the window" "x11-user could not type it:" "$(helper_failure)"
  expect_state "Tab moves the focus to the digest box" \
    "$(printf 'file: \ndigest: \nfocus: digest\nmessage-box: no')"
  # A Tab after them: once it has moved the focus back, they were handled.
  run_helper "x11-user keys" user keys "$DROPSUM_XWINDOW" Return Escape Tab ||
    fail "Enter and Esc typed into the window" "x11-user could not type them:" "$(helper_failure)"
  expect_state "Enter and Esc leave the window open (a Tab after them is handled)" \
    "$(printf 'file: \ndigest: \nfocus: file\nmessage-box: no')"
  kill -0 "$DROPSUM_PID" 2>/dev/null || fail "Enter and Esc leave the program running" "it ended:" "$(dropsum_ended)"
}

check_drops() {
  drop_and_check "a dropped file: its name and its MD5" plain.txt "$(md5_of "$files/plain.txt")" \
    "$files/plain.txt"
  drop_and_check "a name with spaces and non-ASCII letters" "$unicode_name" \
    "$(md5_of "$files/$unicode_name")" "$files/$unicode_name"
  run_helper "import" screenshot "$out/screenshot.png" && pass "screenshot saved to $out/screenshot.png" ||
    fail "screenshot saved" "$(helper_failure)"
  drop_and_check "several files dropped at once: only the first is digested" first.bin \
    "$(md5_of "$files/first.bin")" "$files/first.bin" "$files/second.bin"
  local folder_text
  run_helper "digest-text (wine-run.sh)" digest_text_of "$files/folder"
  folder_text=$helper_output
  # Its own exit code for a path that failed.
  [ "$helper_status" -eq 1 ] && [[ $folder_text == "错误 / Error: "* ]] ||
    fail "digest-text reports an error for a folder" "$(helper_failure)"
  drop_and_check "a folder: the same error text as digest-text gives" folder "$folder_text" "$files/folder"
  drop_and_check "a path of $long_file_length characters is named and digested whole" \
    long-path-file.txt "$(md5_of "$long_file")" "$long_file"
  # Wine's drop strips a trailing dot or space from the name, so only device
  # names can be dropped here among the names Win32 path rules would change.
  local device_name
  for device_name in nul.txt con; do
    drop_and_check "a file named like a DOS device ($device_name) is read as the file it is" "$device_name" \
      "$(md5_of "$files/$device_name")" "$files/$device_name"
  done
}

# watching PID FILE: waits until the wait-result watcher PID says in FILE
# that it polls; fails if it ends first or does not say so in 60 s.
watching() {
  local end=$((SECONDS + $(wait_limit 60)))
  until grep -qx watching "$2"; do
    kill -0 "$1" 2>/dev/null && [ "$SECONDS" -lt "$end" ] || grep -qx watching "$2" || return 1
    sleep 0.05
  done
}

# start_watcher NAME: starts a wait-result for NAME in the background as
# watcher, and waits until it polls. One that Wine ended before it said a
# word (its code never ran: see run_probe) is started again, said in the log;
# fails, with status set, if none polls.
start_watcher() {
  local attempt
  for attempt in 1 2 3; do
    probe wait-result --window "$DROPSUM_HWND" --file "$1" --timeout "$(wait_limit 60)" >"$out/watched" \
      2>"$out/watched.err" &
    watcher=$!
    watching "$watcher" "$out/watched" && return 0
    kill "$watcher" 2>/dev/null
    wait "$watcher" && status=0 || status=$?
    [ -s "$out/watched" ] && return 1
    [ "$attempt" -eq 3 ] || note_silent_probe "window-probe wait-result" "$status" "$out/watched.err"
  done
  return 1
}

# A reader that polls the boxes from before each drop sees the digest box
# change from the computing text to the digest: every result it takes must be
# whole. Two files take turns, so every drop changes the name shown.
check_watched_drops() {
  local description="a reader polling through $WATCHED_DROPS drops in a row only ever takes whole digests"
  local i name watcher status result cut=()
  for ((i = 0; i < WATCHED_DROPS; i++)); do
    name=turn-$((i % 2)).txt
    start_watcher "$name" || {
      fail "$description" "drop $i: the watcher did not start polling:" \
        "$(helper_failure "window-probe wait-result" "$status" "$(cat "$out/watched")" "$out/watched.err")"
      return
    }
    run_helper "x11-user drop" drop "$files/$name" || {
      kill "$watcher" 2>/dev/null
      fail "$description" "drop $i did not go through:" "$(helper_failure)"
      return
    }
    wait "$watcher" && status=0 || status=$?
    [ "$status" -eq 0 ] && grep -q '^digest: ' "$out/watched" || {
      fail "$description" "drop $i:" \
        "$(helper_failure "window-probe wait-result" "$status" "$(cat "$out/watched")" "$out/watched.err")"
      return
    }
    result=$(field digest <"$out/watched")
    [ "$result" = "$(md5_of "$files/$name")" ] || cut+=("drop $i ($name): $result")
  done
  if [ ${#cut[@]} -eq 0 ]; then pass "$description"; else fail "$description" "${cut[@]}"; fi
}

# A large file dropped, then a small one: the small one's digest is shown,
# and once the large job has ended (its worker thread gone, which happens
# only after the window has handled its result) it still is. The large job's
# worker is the program's new thread that reads the file's bytes; Wine's own
# threads read next to nothing. If that job ended before the small result was
# seen, the check proved nothing and runs again with a file four times larger.
check_overtaken_job() {
  local description="a large file's late result does not replace a newer drop's"
  local size attempt before worker limit
  for attempt in 1 2 3; do
    size=$((1 << (28 + 2 * attempt)))  # 1, 4, 16 GiB, sparse
    truncate -s "$size" "$files/large.bin"
    before=$(dropsum_threads)
    run_helper "x11-user drop" drop "$files/large.bin" || {
      fail "$description" "the large file's drop did not go through:" "$(helper_failure)"
      return
    }
    worker=$(dropsum_reading_thread "$before" $((64 << 20)) "$(wait_limit 30)") || {
      fail "$description" "no new thread of the program read the large file"
      return
    }
    run_helper "x11-user drop" drop "$files/small.txt" || {
      fail "$description" "the small file's drop did not go through:" "$(helper_failure)"
      return
    }
    run_probe "window-probe wait-result" wait-result --window "$DROPSUM_HWND" --file small.txt \
      --timeout "$(wait_limit 60)" && has_result || {
      fail "$description" "$(helper_failure)"
      return
    }
    if dropsum_thread_alive "$worker"; then
      limit=$(wait_limit $((size >> 24)))
      dropsum_wait_thread_end "$worker" "$limit" || {
        fail "$description" "the large job (thread $worker) did not end within $limit s"
        return
      }
      read_window_until 30 answered || { fail "$description" "the window did not answer:" "$(last_seen)"; return; }
      expect_equal "$description" \
        "$(printf 'file: small.txt\ndigest: %s' "$(md5_of "$files/small.txt")")" "$(boxes_of "$seen")"
      return
    fi
    echo "    the $((size >> 30)) GiB job ended before the small file's result was seen; again, larger"
  done
  fail "$description" "even the 16 GiB job ended before the small file's result was seen: nothing was shown"
}

# The program's own hand-over message, sent by another process with and
# without its tag: nothing may change, and drops must still work afterwards.
check_forged_messages() {
  local before faults rows row wparam lparam description
  rows=("0xBFFF|0x12345678|a forged 0xBFFF with the tag and a garbage address changes nothing"
        "0x0|0x12345678|a forged 0xBFFF without the tag changes nothing")
  for row in "${rows[@]}"; do
    IFS='|' read -r wparam lparam description <<<"$row"
    faults=$(dropsum_faults | wc -l)
    read_window_until 30 answered || {
      fail "$description" "the window did not answer before:" "$(last_seen)"
      return
    }
    before=$seen
    # Answered: handled, and any fault it raised is in the log by now.
    run_helper "window-probe forge" probe forge --window "$DROPSUM_HWND" --message 0xBFFF --wparam "$wparam" \
      --lparam "$lparam" --timeout "$(wait_limit 30)" || {
      fail "$description" "the window did not answer the forged message:" "$(helper_failure)"
      return
    }
    if ! kill -0 "$DROPSUM_PID" 2>/dev/null; then
      fail "$description" "the program ended:" "$(dropsum_ended)"
      return
    fi
    read_window_until 30 answered || {
      fail "$description" "the window did not answer after:" "$(last_seen)"
      return
    }
    if [ "$(dropsum_faults | wc -l)" -ne "$faults" ]; then
      fail "$description" "it raised a fault:" "$(dropsum_faults | tail -n 3)"
      continue
    fi
    expect_equal "$description" "$before" "$seen"
  done
  drop_and_check "drops still work after the forged messages" after-forge.txt \
    "$(md5_of "$files/after-forge.txt")" "$files/after-forge.txt"
}

# Other runs in the same prefix come and go while this one's Dropsum is open,
# without a display: a program run (as ctest runs a test) and a desktop run
# (as the run script's demo makes one). Neither may end this one's program.
check_other_runs() {
  local description="other runs in the prefix, without a display, leave this one's Dropsum running"
  local run="a program run of its own, without a display, gives its digest"
  if run_helper "digest-text (wine-run.sh, no display)" env -u DISPLAY "$DESKTOP_SOURCE_DIR/scripts/wine-run.sh" \
    "$prefix" "$digest_text_exe" "$(windows_path "$files/plain.txt")"; then
    expect_equal "$run" "$(md5_of "$files/plain.txt")" "$(tr -d '\r' <<<"$helper_output")"
  else
    fail "$run" "$(helper_failure)"
  fi
  (
    unset DISPLAY
    desktop_setup "$prefix" "$probe_exe" "$user_exe" "$out/other-run" && probe list >/dev/null
  ) || fail "a desktop run of its own, without a display, starts" "see above"
  sleep 1  # a Wine server ended under it takes the program down within moments
  if ! kill -0 "$DROPSUM_PID" 2>/dev/null; then
    fail "$description" "the program ended:" "$(dropsum_ended)"
  elif read_window_until 30 answered; then
    pass "$description"
  else
    fail "$description" "the window did not answer:" "$(last_seen)"
  fi
}

# How the program ended, once it has, for a failure: its exit status, the
# end of its Wine log, and whether the session ended.
dropsum_ended() {
  dropsum_wait_exit 1 || true
  helper_failure "Dropsum" "${DROPSUM_STATUS:-0}" "" "$DROPSUM_LOG"
}

check_no_faults() {
  expect_equal "no fault was raised in the program all along (its Wine exception log: $DROPSUM_LOG)" \
    "" "$(dropsum_faults)"
}

check_close() {
  local description="a window manager's close request ends the program with code 0 and no message box"
  run_helper "x11-user close" user close "$DROPSUM_XWINDOW" || {
    fail "$description" "the close request could not be sent:" "$(helper_failure)"
    return
  }
  local limit
  limit=$(wait_limit 60)
  [ "$limit" -ge 20 ] || limit=20  # from the time kept for this check
  if ! dropsum_wait_exit "$limit"; then
    fail "$description" "still running $limit s later:" "$(show)"
    return
  fi
  expect_equal "$description" 0 "$DROPSUM_STATUS"
}

# The real program's fatal box, in a Dropsum of its own (the box ends its
# run): a drop whose handle is no drop, sent from another process, makes the
# drop handler fail, and the "Dropsum" box must show that error's text.
check_fatal_box() {
  local description="a failed drop brings up the Dropsum box with the error's text"
  mkdir -p "$out/fatal-box"
  DESKTOP_OUT=$out/fatal-box dropsum_start "$dropsum_exe" || {
    fail "$description" "Dropsum did not start again"
    return
  }
  # Not answered while the box is up: the box is waited for below.
  probe forge --window "$DROPSUM_HWND" --message 0x0233 --wparam 0x1234 --lparam 0 --timeout 1 >/dev/null
  if read_window_until 60 shows_a_box && [[ $(field message-box-text <<<"$seen") == "WM WM(0x0233) - [6] "?* ]]; then
    pass "$description"
  else
    fail "$description" "expected the text of error 6 for message 0x0233 in the box; last seen:" "$(last_seen)"
  fi
  kill "$DROPSUM_PID" 2>/dev/null
  dropsum_wait_exit 20 || true
}

shows_a_box() { grep -qx 'message-box: yes' <<<"$seen"; }

summary() { echo "e2e: $passed passed, $failed failed"; }

desktop_setup "$prefix" "$probe_exe" "$user_exe" "$out" || {
  echo "e2e: the prefix's Wine session could not be joined (its messages are above)"
  exit 1
}
make_files
if ! dropsum_start "$dropsum_exe"; then
  fail "Dropsum starts and its window is found" "its Wine log ($DROPSUM_LOG) ends:" "$(tail -n 5 "$DROPSUM_LOG")" \
    "$(session_state)"
  summary
  exit 1
fi
echo "Dropsum: Windows window $DROPSUM_HWND, X window $DROPSUM_XWINDOW, process $DROPSUM_PID"
for group in check_start check_keys check_drops check_watched_drops check_overtaken_job check_forged_messages check_other_runs \
  check_no_faults; do
  "$group"
  if ! kill -0 "$DROPSUM_PID" 2>/dev/null; then
    fail "Dropsum still runs after $group" "$(dropsum_ended)"
    summary
    exit 1
  fi
done
check_close
check_fatal_box
summary
[ "$failed" -eq 0 ]
