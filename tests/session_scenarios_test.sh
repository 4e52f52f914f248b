#!/usr/bin/env bash
# The Wine session (scripts/wine-session.py and the scripts that use it) in
# the scenarios of a contributor's unlucky day, against stand-ins for Wine,
# its server and Xvfb (tests/session/stand-in.sh) on the PATH. One row per
# scenario, each in a prefix of its own, all at once: what it does, then how
# many supervisors ("owners"), Wine servers and Xvfbs it may show at most
# while it runs, and how many owners, servers, Xvfbs and Wine processes are
# left once it is done (awaited, with a deadline).
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scripts=$source_dir/scripts
work=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-session-scenarios.XXXXXX")
bin=$work/bin
mkdir "$bin"
for tool in wine wineserver wineboot Xvfb x11-user window-probe.exe; do
  ln -s "$source_dir/tests/session/stand-in.sh" "$bin/$tool"
done
marker=$(grep -o '\.dropsum-ready-[0-9]*' "$scripts/wine-prefix.sh")

# Every process of this test carries STANDIN=ITS_ROW in its environment.
ours() { grep -lzE "^STANDIN=$work/" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/||; s|/environ$||'; }
players=()
cleanup() {
  # The rows' shells first (their environment is the test's own), then all
  # they started.
  kill -KILL "${players[@]}" $(cat "$work"/*/sampler 2>/dev/null) 2>/dev/null
  ours | xargs -r kill -KILL 2>/dev/null
  # A killed process may still write a moment before it has gone.
  wait_for 5 eval 'rm -rf "$work" 2>/dev/null; [ ! -e "$work" ]'
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

live_count() {  # records of FOLDER whose process still runs
  local record state count=0
  for record in "$row/$1"/*; do
    state=$(awk '{ print $3 }' "/proc/${record##*/}/stat" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ] && count=$((count + 1))
  done
  echo "$count"
}
owner_pids() {
  local environ pid
  for environ in $(grep -lzxF "STANDIN=$row" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q 'wine-session\.py serve' && echo "$pid"
  done
}
# owners servers Xvfbs Wine-processes
counts() { echo "$(owner_pids | wc -l) $(live_count servers) $(live_count xvfbs) $(live_count clients)"; }
# wait_for SECONDS COMMAND...: until COMMAND succeeds.
wait_for() {
  local i seconds=$1
  shift
  for ((i = 0; i < seconds * 20; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
counts_are() { [ "$(counts)" = "$1" ]; }
fail() { echo "$*" >>"$row/failures"; }
# As an array, so that a run in the background is a job whose process is the run.
run=(env -u DISPLAY bash "$scripts/wine-run.sh")
run() { "${run[@]}" "$@"; }
called() { grep -q "^$1 " "$row/wine.calls" 2>/dev/null; }
running() { kill -0 "$1" 2>/dev/null; }
ended_within() {  # ended_within SECONDS PID
  wait_for "$1" eval "! kill -0 $2 2>/dev/null"
}
up() { [ "$(owner_pids | wc -l)" -ge 1 ] && called rundll32.exe && [ "$(live_count xvfbs)" -ge 1 ]; }
# A ctest stand-in that holds the session: wine-hold.sh's parent.
hold() { bash -c 'bash "$1" start "$2" >/dev/null && exec sleep 100000' hold "$scripts/wine-hold.sh" "$prefix" & }

# --- the scenarios; each leaves its failures in $row/failures.
# death KILL_WHAT NAMED [SIGNAL]: a program runs when the processes that the
# command KILL_WHAT prints get SIGNAL (KILL): the run ends, its message names
# what died (NAMED, a regular expression), and a window test after it passes.
death() {
  "${run[@]}" "$prefix" sleep.exe 100 2>"$row/err" &
  local open=$! shown
  wait_for 20 called sleep.exe || fail "the program did not start"
  # shellcheck disable=SC2046  # one process id a word
  kill -"${3:-KILL}" $($1)
  ended_within 10 "$open" || { fail "the open run did not end"; kill "$open"; }
  grep -q "ended while this ran:.*$2" "$row/err" || fail "the open run did not name $2: $(cat "$row/err")"
  shown=$(run "$prefix" window.exe 2>&1) || fail "a window test after it fails: $shown"
}
servers() { ls "$row/servers"; }
xvfbs() { ls "$row/xvfbs"; }
keeper() { sed -n 's/^cmd.exe //p' "$row/wine.calls"; }
killed_supervisor() { death owner_pids 'supervisor is gone'; }
killed_supervisor_held() {
  hold
  local ctest=$!
  wait_for 20 up || fail "the hold did not start the session"
  kill -KILL "$(owner_pids)"
  wait_for 10 counts_are "0 0 0 0" || fail "the session's processes stayed: $(counts)"
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the next run is not right"
  kill "$ctest"
}
killed_server() { death servers 'Wine server'; }
dead_xvfb() {
  hold
  local ctest=$!
  death xvfbs Xvfb
  kill "$ctest"
}
dead_keeper() { death keeper 'desktop keeper'; }
spellings() {
  "${run[@]}" "$prefix" sleep.exe 100 &
  local open=$! spelling
  wait_for 20 called sleep.exe || fail "the program did not start"
  for spelling in "$prefix/" "$prefix/../wineprefix" ./wineprefix; do
    [ "$(cd "$prefix/.." && run "$spelling" quick.exe 2>&1)" = quick ] || fail "a run through $spelling is not right"
  done
  running "$open" || fail "the first run's program was ended"
  kill "$open"
}
killed_starter() {
  export STANDIN_SLOW=rundll32.exe:2
  setsid bash "$scripts/wine-run.sh" "$prefix" quick.exe >/dev/null 2>&1 &
  local starter=$!
  wait_for 20 called rundll32.exe || fail "the session did not start"
  kill -KILL -- "-$starter"
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the next run is not right"
  # The start went on without the run that began it.
  [ "$(grep -c '^Xvfb ' "$row/started")" = 1 ] || fail "the session was started $(grep -c '^Xvfb ' "$row/started") times"
}
descriptors() {
  local start=$SECONDS pipeline
  { "${run[@]}" "$prefix" sleep.exe 3; } 3>&1 | cat &
  pipeline=$!
  wait_for 20 up || fail "the session did not start"
  "${run[@]}" "$prefix" sleep.exe 20 &
  local other=$!
  wait_for 15 eval "! kill -0 $pipeline 2>/dev/null" ||
    fail "the pipeline did not end with its run (after $((SECONDS - start)) s)"
  kill "$other"
}
stale_record() {
  local record out
  mkdir -p "$prefix/.session"
  # A malformed record; one naming a running process (this shell) with
  # another start time, as after the supervisor's id was reused.
  for record in ":5 999999" "$$.1 :5 up"; do
    wait_for 10 counts_are "0 0 0 0" || fail "the session before did not end"
    echo "$record" >"$prefix/.session/record"
    out=$(timeout 15 bash "$scripts/wine-run.sh" "$prefix" quick.exe 2>&1) || fail "with the record '$record', the run failed or hung: $out"
  done
}
removed_prefix() {
  "${run[@]}" "$prefix" sleep.exe 100 &
  local old=$!
  wait_for 20 called sleep.exe || fail "the program did not start"
  rm -rf "$row/build"
  mkdir -p "$prefix/drive_c/windows/Fonts" && touch "$prefix/$marker"
  "${run[@]}" "$prefix" sleep.exe 100 &
  local new=$!
  wait_for 20 eval '[ "$(grep -c "^sleep.exe " "$row/wine.calls")" = 2 ]' || fail "the second program did not start"
  kill "$old"
  wait_for 10 eval '[ "$(owner_pids | wc -l)" = 1 ]' || fail "the old session did not end"
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "a third run is not right"
  [ "$(owner_pids | wc -l)" = 1 ] || fail "a third run made another owner: $(counts)"
  kill "$new"
}
terminated_supervisor() { death owner_pids SIGTERM TERM; }
full_disk() {
  local out
  out=$(STANDIN_FULL=1 timeout 20 bash "$scripts/wine-run.sh" "$prefix" quick.exe 2>&1) &&
    fail "the run passed on a full disk"
  grep -q 'No space left on device' <<<"$out" || fail "the run did not say why: $out"
}
hung_up_demo() {
  bash -c '. "$1/desktop.sh" && desktop_setup "$2" "$3/window-probe.exe" "$3/x11-user" "$4" && dropsum_start dropsum.exe &&
    { sleep 100000 8>&- & wait; }' demo "$scripts" "$prefix" "$bin" "$row/demo" &
  local demo=$!
  wait_for 20 called dropsum.exe || fail "Dropsum did not start"
  sleep 0.5
  kill -HUP "$demo"
  ended_within 5 "$demo" || fail "the demo did not end on SIGHUP"
  wait_for 5 grep -q '^dropsum.exe .* ended by SIGTERM' "$row/log" || fail "the demo did not end its Dropsum"
  kill "$demo" 2>/dev/null
}
calls_in_a_row() {
  local i
  # A pause between calls longer than the supervisor's look at its runs, and
  # far shorter than its linger (its default here, so that a busy machine's
  # slow start of a call does not outlast it).
  export DROPSUM_WINE_SESSION_LINGER=3
  for ((i = 0; i < 7; i++)); do
    [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "call $i is not right"
    sleep 0.25
  done
  [ "$(grep -c '^Xvfb ' "$row/started")" = 1 ] || fail "7 calls started $(grep -c '^Xvfb ' "$row/started") sessions"
}
killed_run() {
  "${run[@]}" "$prefix" sleep.exe 100 &
  local open=$!
  wait_for 20 called sleep.exe || fail "the program did not start"
  kill -KILL "$open"
  wait "$open" 2>/dev/null
}
two_tmpdirs() {
  mkdir -p "$row/a" "$row/b"
  TMPDIR=$row/a "${run[@]}" "$prefix" sleep.exe 100 &
  local open=$!
  wait_for 20 called sleep.exe || fail "the program did not start"
  [ "$(TMPDIR=$row/b run "$prefix" quick.exe 2>&1)" = quick ] || fail "the run from another TMPDIR is not right"
  kill "$open"
}

# scenario | most owners servers Xvfbs while it runs | what it is; after each, no owner, server, Xvfb
# or Wine process is left
rows=(
  "killed_supervisor|1 1 1|SIGKILL of the supervisor while a program runs"
  "killed_supervisor_held|1 1 1|SIGKILL of the supervisor while a ctest hold keeps it"
  "killed_server|1 1 1|SIGKILL of the Wine server while a program runs"
  "dead_xvfb|1 1 1|the Xvfb dies while ctest holds the session"
  "dead_keeper|1 1 1|the desktop keeper dies"
  "spellings|1 1 1|PREFIX, PREFIX/, PREFIX/../NAME and a relative spelling at once"
  "killed_starter|1 1 1|the run that starts the session is killed while it starts"
  "descriptors|1 1 1|a run in a pipeline with an extra descriptor on the pipe"
  "stale_record|1 1 1|records of processes that are gone or are not the supervisor"
  "removed_prefix|2 2 2|the build folder removed while a run is open"
  "terminated_supervisor|1 1 1|SIGTERM to the supervisor while runs keep it"
  "full_disk|1 1 0|a full disk: the Xvfb cannot start"
  "hung_up_demo|1 1 1|SIGHUP to a demo (desktop.sh) alone"
  "calls_in_a_row|1 1 1|7 calls one after another share one session"
  "killed_run|1 1 1|SIGKILL of the last run: the session ends, with its program"
  "two_tmpdirs|1 1 1|two runs from two TMPDIRs share one server"
)

left_after="0 0 0 0"  # owners servers Xvfbs Wine-processes
play() {  # play FUNCTION: the row in $row, with its samples
  export STANDIN=$row PATH=$bin:$PATH DROPSUM_WINE_SESSION_LINGER=0.5 DROPSUM_WINE_TMPDIR=$row/tmp
  prefix=$row/build/wineprefix
  mkdir -p "$row"/{servers,xvfbs,clients,displays,tmp} "$prefix/drive_c/windows/Fonts"
  touch "$prefix/$marker" "$row/started" "$row/wine.calls" "$row/log"
  while :; do
    counts >>"$row/samples"
    sleep 0.1
  done &
  local sampler=$!
  echo "$sampler" >"$row/sampler"
  "$1" >>"$row/output" 2>&1
  wait_for 10 counts_are "$left_after" ||
    fail "left once done (owners servers Xvfbs Wine processes): $(counts), not $left_after"
  kill "$sampler"
  wait "$sampler" 2>/dev/null
}
most() { awk -v c="$1" '$c > m { m = $c } END { print m + 0 }' "$row/samples"; }

for index in "${!rows[@]}"; do
  IFS='|' read -r function _ <<<"${rows[$index]}"
  row=$work/$index
  mkdir -p "$row"
  (play "$function") &
  players+=($!)
done
# A row that hangs fails, and what it started is ended.
row_finished() { ! kill -0 "${players[$1]}" 2>/dev/null; }
deadline=$((SECONDS + 120))
for index in "${!rows[@]}"; do
  row=$work/$index
  wait_for $((deadline > SECONDS ? deadline - SECONDS : 1)) row_finished "$index" && continue
  fail "it did not finish within 120 s"
  grep -lzxF "STANDIN=$row" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/||; s|/environ$||' |
    xargs -r kill -KILL 2>/dev/null
  kill -KILL "${players[$index]}" "$(cat "$row/sampler")" 2>/dev/null
done

passed=0
failed=0
for index in "${!rows[@]}"; do
  IFS='|' read -r function during description <<<"${rows[$index]}"
  row=$work/$index
  seen="$(most 1) $(most 2) $(most 3)"
  read -r owners servers displays <<<"$during"
  read -r seen_owners seen_servers seen_displays <<<"$seen"
  [ "$seen_owners" -le "$owners" ] && [ "$seen_servers" -le "$servers" ] && [ "$seen_displays" -le "$displays" ] ||
    fail "while it ran, at most (owners servers Xvfbs) $seen, not $during"
  if [ -s "$row/failures" ]; then
    echo "FAIL - $description"
    sed 's/^/    /' "$row/failures"
    failed=$((failed + 1))
  else
    echo "ok - $description (at most $seen while it ran)"
    passed=$((passed + 1))
  fi
done
echo "session_scenarios: $passed passed, $failed failed"
