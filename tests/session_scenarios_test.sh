#!/usr/bin/env bash
# The Wine session (scripts/wine-session.py and the scripts that use it) in
# the scenarios of a contributor's unlucky day, against stand-ins for Wine,
# its server and Xvfb (tests/session/stand-in.sh) on the PATH. One row per
# scenario, each in a prefix of its own, all at once: what it does, then how
# many supervisors ("owners"), Wine servers and Xvfbs it may show at most
# while it runs, and how many owners, servers, Xvfbs and Wine processes are
# left once it is done (awaited, with a deadline).
#   session_scenarios_test.sh [REGEX]
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scripts=$source_dir/scripts
work=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-session-scenarios.XXXXXX")
bin=$work/bin
mkdir "$bin"
for tool in wine wineserver wineboot Xvfb x11-user window-probe.exe; do
  ln -s "$source_dir/tests/session/stand-in.sh" "$bin/$tool"
done
marker=$(grep -o '\.dropsum-ready-[0-9][0-9]*' "$scripts/wine-prefix.sh" | head -n 1)

# Every process of this test carries STANDIN=ITS_ROW in its environment.
# (read through its threads: a process whose main thread has ended hides its own)
ours() { grep -lzE "^STANDIN=$work/" /proc/[0-9]*/task/*/environ 2>/dev/null | cut -d/ -f3 | sort -u; }
players=()
cleanup() {
  # The rows' shells first (their environment is the test's own), then all
  # they started (a finished row's sampler has gone, and its id may be another's now).
  kill -KILL "${players[@]}" 2>/dev/null
  ours | xargs -r kill -KILL 2>/dev/null
  # A killed process may still write a moment before it has gone.
  wait_for 5 eval 'rm -rf "$work" 2>/dev/null; [ ! -e "$work" ]'
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

live_count() {  # records of FOLDER whose process still runs (a zombie's environment is unreadable)
  local record count=0
  for record in "$row/$1"/*; do
    [ -n "$(of_row "${record##*/}")" ] && count=$((count + 1))
  done
  echo "$count"
}
# The supervisors: a child it has forked is a copy of it until it runs its
# own program, and is left out.
owner_pids() {
  local environ pid found=()
  for environ in $(grep -lzxF "STANDIN=$row" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q 'wine-session\.py serve ' && found+=("$pid")
  done
  for pid in ${found[@]+"${found[@]}"}; do
    [[ " ${found[*]} " == *" $(awk '{ print $4 }' "/proc/$pid/stat" 2>/dev/null) "* ]] || echo "$pid"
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
  wait_for 60 called sleep.exe || fail "the program did not start"
  # shellcheck disable=SC2046  # one process id a word
  kill -"${3:-KILL}" $($1)
  ended_within 10 "$open" || { fail "the open run did not end"; kill "$open"; }
  grep -q "ended while this ran:.*$2" "$row/err" || fail "the open run did not name $2: $(cat "$row/err")"
  shown=$(run "$prefix" window.exe 2>&1) || fail "a window test after it fails: $shown"
}
# of_row PID...: those that run and belong to this row (process ids are
# reused fast on a busy machine).
of_row() {
  local pid
  for pid; do
    grep -qzxF "STANDIN=$row" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
}
servers() { of_row $(ls "$row/servers"); }
xvfbs() { of_row $(ls "$row/xvfbs"); }
keeper() { of_row $(sed -n 's/^cmd.exe //p' "$row/wine.calls"); }
killed_supervisor() { death owner_pids 'supervisor is gone'; }
killed_supervisor_held() {
  hold
  local ctest=$!
  wait_for 60 up || fail "the hold did not start the session"
  kill -KILL "$(owner_pids)"
  wait_for 10 counts_are "0 0 0 0" || fail "the session's processes stayed: $(counts)"
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the next run is not right"
  kill "$ctest"
}
killed_server() {
  death servers 'Wine server'
  # Wine's services outlive a killed server: the session's end asks them to end first.
  wait_for 10 grep -q '^services.exe .* ended by SIGTERM' "$row/log" || fail "the services were not sent SIGTERM first"
}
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
  wait_for 60 called sleep.exe || fail "the program did not start"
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
  wait_for 60 called rundll32.exe || fail "the session did not start"
  kill -KILL -- "-$starter"
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the next run is not right"
  # The start went on without the run that began it.
  [ "$(grep -c '^Xvfb ' "$row/started")" = 1 ] || fail "the session was started $(grep -c '^Xvfb ' "$row/started") times"
}
descriptors() {
  local start=$SECONDS pipeline
  { "${run[@]}" "$prefix" sleep.exe 6; } 3>&1 | cat &
  pipeline=$!
  wait_for 60 up || fail "the session did not start"
  "${run[@]}" "$prefix" sleep.exe 100 &
  local other=$!
  wait_for 60 eval "! kill -0 $pipeline 2>/dev/null" ||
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
    out=$(timeout 60 bash "$scripts/wine-run.sh" "$prefix" quick.exe 2>&1) || fail "with the record '$record', the run failed or hung: $out"
  done
}
removed_prefix() {
  "${run[@]}" "$prefix" sleep.exe 100 &
  local old=$!
  wait_for 60 called sleep.exe || fail "the program did not start"
  # The new prefix made before the old goes, so that it cannot reuse the old
  # folder's inode, by which Wine names the server (foreign_server holds that case).
  mkdir -p "$row/new/wineprefix/drive_c/windows/Fonts" && touch "$row/new/wineprefix/$marker"
  rm -rf "$row/build"
  mv "$row/new" "$row/build"
  "${run[@]}" "$prefix" sleep.exe 100 2>"$row/err" &
  local new=$!
  wait_for 60 eval '[ "$(grep -c "^sleep.exe " "$row/wine.calls")" = 2 ]' ||
    fail "the second program did not start: $(cat "$row/err")"
  kill "$old"
  wait_for 10 eval '[ "$(owner_pids | wc -l)" = 1 ]' || fail "the old session did not end"
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "a third run is not right"
  [ "$(owner_pids | wc -l)" = 1 ] || fail "a third run made another owner: $(counts)"
  kill "$new"
}
terminated_supervisor() { death owner_pids SIGTERM TERM; }
full_disk() {
  local out start=$SECONDS
  out=$(STANDIN_FULL=1 timeout 30 bash "$scripts/wine-run.sh" "$prefix" quick.exe 2>&1) &&
    fail "the run passed on a full disk"
  grep -q 'No space left on device' <<<"$out" || fail "the run did not say why: $out"
  [ $((SECONDS - start)) -le 15 ] || fail "the run took $((SECONDS - start)) s to fail"
}
hung_up_demo() {
  bash -c '. "$1/desktop.sh" && desktop_setup "$2" "$3/window-probe.exe" "$3/x11-user" "$4" && dropsum_start dropsum.exe &&
    { sleep 100000 8>&- & wait; }' demo "$scripts" "$prefix" "$bin" "$row/demo" &
  local demo=$!
  wait_for 60 called dropsum.exe || fail "Dropsum did not start"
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
  wait_for 60 called sleep.exe || fail "the program did not start"
  kill -KILL "$open"
  wait "$open" 2>/dev/null
  # The session's end asks its programs to end before it kills them.
  wait_for 10 grep -q '^sleep.exe .* ended by SIGTERM' "$row/log" || fail "the program was not sent SIGTERM first"
}
# A run killed in a pipeline while another keeps the session: nothing of it holds the pipe.
killed_run_pipeline() {
  "${run[@]}" "$prefix" sleep.exe 100 &
  local other=$! pipeline
  wait_for 60 called sleep.exe || fail "the program did not start"
  { "${run[@]}" "$prefix" sleep.exe 100 & echo $! >"$row/piped" && wait; } 3>&1 | cat &
  pipeline=$!
  wait_for 60 eval '[ "$(grep -c "^sleep.exe " "$row/wine.calls")" = 2 ]' || fail "the second program did not start"
  kill -KILL "$(cat "$row/piped")"
  wait_for 5 eval "! kill -0 $pipeline 2>/dev/null" || fail "the pipeline was held after its run was killed"
  kill "$other"
}
# A Wine run from another TMPDIR names another server folder in PREFIX/wineserver.
renamed_server_folder() {
  "${run[@]}" "$prefix" sleep.exe 100 &
  local open=$!
  wait_for 60 called sleep.exe || fail "the program did not start"
  echo standin-other >"$prefix/wineserver"
  wait_for 5 grep -qx standin-wine "$prefix/wineserver" || fail "the server folder's name was not put back"
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "a run after it is not right"
  kill "$open"
}
# The supervisor stopped while it ends the session, holding the runs' lock.
stopped_ending_supervisor() {
  local out start owner
  # Its server slow to end, so that it is caught ending.
  STANDIN_SLOW=wineserver-end:5 "${run[@]}" "$prefix" quick.exe >/dev/null
  wait_for 10 grep -q ' ending' "$prefix/.session/record" || fail "the session did not begin to end"
  owner=$(owner_pids)
  kill -STOP "$owner"
  start=$SECONDS
  out=$(timeout 60 bash "$scripts/wine-run.sh" "$prefix" quick.exe 2>&1) && fail "the run passed: $out"
  grep -q "has been ending for 40 s.*kill -KILL $owner" <<<"$out" || fail "the run did not say what to do: $out"
  [ $((SECONDS - start)) -lt 55 ] || fail "it took $((SECONDS - start)) s"
  kill -KILL "$owner"
}
two_tmpdirs() {
  mkdir -p "$row/a" "$row/b"
  TMPDIR=$row/a "${run[@]}" "$prefix" sleep.exe 100 &
  local open=$!
  wait_for 60 called sleep.exe || fail "the program did not start"
  [ "$(TMPDIR=$row/b run "$prefix" quick.exe 2>&1)" = quick ] || fail "the run from another TMPDIR is not right"
  kill "$open"
}

guards() { of_row $(sed -n 's/.* guard=\([0-9]*\).*/\1/p' "$prefix/.session/record"); }
killed_guard() { death guards 'guard'; }
# The guard killed, then the server, whose end would have ended Wine's
# services: the supervisor ends them itself.
killed_guard_then_server() {
  hold
  local ctest=$!
  wait_for 60 up || fail "the hold did not start the session"
  kill -KILL "$(guards)"
  kill -KILL $(servers)
  wait_for 15 counts_are "0 0 0 0" || fail "the session's processes stayed: $(counts)"
  kill "$ctest"
}
hung_up_supervisor() { death owner_pids SIGHUP HUP; }
rt_signal_xvfb() { death xvfbs 'killed by signal 35' RTMIN+1; }
terminated_server() { death servers 'exit code 1 (how Wine.s server ends on SIGTERM' TERM; }
# A Wine program whose server has gone may end its main thread and leave
# another blocked for good: the run must end it when the session ends.
hung_program() {
  "${run[@]}" "$prefix" hung.exe 2>"$row/err" &
  local open=$! hung
  wait_for 60 called hung.exe || fail "the program did not start"
  hung=$(sed -n 's/^hung.exe //p' "$row/wine.calls")
  wait_for 10 eval '[ "$(awk "{ print \$3 }" /proc/$hung/stat 2>/dev/null)" = Z ]' || fail "its main thread did not end"
  kill -KILL $(servers)
  ended_within 10 "$open" || { fail "the run did not end"; kill -KILL "$open"; }
  grep -q "ended while this ran:.*Wine server" "$row/err" || fail "the run did not name the server: $(cat "$row/err")"
  wait_for 10 eval '! ls /proc/$hung/task/*/stat >/dev/null 2>&1' || fail "the blocked program (process $hung) was left"
}
# wineserver -k from outside: its programs die first, and the server is named.
killed_from_outside() {
  "${run[@]}" "$prefix" sleep.exe 100 2>"$row/err" &
  local open=$!
  wait_for 60 called sleep.exe || fail "the program did not start"
  env TMPDIR="$row/tmp" WINEPREFIX="$prefix" wineserver -k
  ended_within 10 "$open" || fail "the open run did not end"
  grep -q "ended while this ran:.*Wine server .*wineserver -k" "$row/err" || fail "the run did not name the server: $(cat "$row/err")"
}
# The same program whose run is killed outright, and then its server: the
# session's end (its guard) ends it.
hung_program_killed_run() {
  "${run[@]}" "$prefix" hung.exe 2>/dev/null &
  local open=$! hung
  wait_for 60 called hung.exe || fail "the program did not start"
  hung=$(sed -n 's/^hung.exe //p' "$row/wine.calls")
  wait_for 10 eval '[ "$(awk "{ print \$3 }" /proc/$hung/stat 2>/dev/null)" = Z ]' || fail "its main thread did not end"
  kill -KILL "$open"
  kill -KILL $(servers)
  wait_for 20 eval '! ls /proc/$hung/task/*/stat >/dev/null 2>&1' || fail "the blocked program (process $hung) was left"
}
# And with no guard left to end it, nor a server that ended in order: its run ends it.
hung_program_lost_guard() {
  "${run[@]}" "$prefix" hung.exe 2>"$row/err" &
  local open=$! hung
  wait_for 60 called hung.exe || fail "the program did not start"
  hung=$(sed -n 's/^hung.exe //p' "$row/wine.calls")
  kill -KILL "$(guards)" $(servers) "$(owner_pids)"
  ended_within 10 "$open" || { fail "the run did not end"; kill -KILL "$open"; }
  grep -q "ended while this ran:.*\(supervisor is gone\|wineserver\|guard\)" "$row/err" ||
    fail "the run did not say why: $(cat "$row/err")"
  wait_for 10 eval '! ls /proc/$hung/task/*/stat >/dev/null 2>&1' || fail "the blocked program (process $hung) was left"
  # Wine's services of that session, which no one was left to end, end with the next session's start.
  [ "$(run "$prefix" quick.exe 2>&1 | tail -n 1)" = quick ] || fail "the next run is not right"
}
# The program fails as the session's Xvfb dies, before the supervisor has seen it.
program_dies_first() {
  hold
  local ctest=$! owner
  wait_for 60 up || fail "the hold did not start the session"
  "${run[@]}" "$prefix" xclient.exe 2>"$row/err" &
  local open=$!
  wait_for 60 called xclient.exe || fail "the program did not start"
  # The supervisor, stopped meanwhile, cannot see the death first.
  owner=$(owner_pids)
  kill -STOP "$owner"
  kill -KILL $(xvfbs)
  ended_within 10 "$open" || fail "the run did not end"
  kill -CONT "$owner"
  grep -q "ended while this ran:.*Xvfb" "$row/err" || fail "the run did not name the Xvfb: $(cat "$row/err")"
  kill "$ctest"
}
# A server of the prefix started by hand, outside any session.
foreign_server() {
  local out foreign
  (cd "$row" && exec env TMPDIR="$row/tmp" WINEPREFIX="$prefix" wineserver -f -p) &
  foreign=$!
  wait_for 60 eval '[ -n "$(servers)" ]' || fail "the foreign server did not start"
  out=$(timeout 60 bash "$scripts/wine-run.sh" "$prefix" quick.exe 2>&1) && fail "the run passed beside a foreign server"
  # At once: not after the wait for one that ends by itself.
  grep -q "process $foreign.*stays until it is ended.*wineserver -k" <<<"$out" ||
    fail "the run did not name the server and what ends it: $out"
  kill -TERM "$foreign"
  ended_within 10 "$foreign" || fail "the foreign server did not end"
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the run after it is not right"
}
# A plain Wine run just before: its server ends by itself soon after.
passing_server() {
  local out
  # Its server ends 3 s after its last program.
  STANDIN_IDLE=30 env TMPDIR="$row/tmp" WINEPREFIX="$prefix" wine quick.exe >/dev/null || fail "the plain run failed"
  out=$(run "$prefix" quick.exe 2>&1)
  [ "$(tail -n 1 <<<"$out")" = quick ] || fail "the run beside a passing server is not right: $out"
}
# No program of the session starts a server of its own, even one that finds none.
no_server_of_its_own() {
  hold
  local ctest=$! out
  wait_for 60 up || fail "the hold did not start the session"
  out=$(bash -c '. "$1/wine-session.sh" && wine_session_join "$2" && mkdir -p "$3" &&
    "${WINE_SESSION_ENV[@]}" TMPDIR="$3" wine quick.exe' check "$scripts" "$prefix" "$row/elsewhere" 2>&1) &&
    fail "a program with no server to find ran: $out"
  grep -q 'never starts one of its own' <<<"$out" || fail "it did not say why: $out"
  [ "$(grep -c '^wineserver ' "$row/started")" = 1 ] || fail "a server of its own was started: $(cat "$row/started")"
  kill "$ctest"
}
removed_server_folder() {
  "${run[@]}" "$prefix" sleep.exe 100 2>"$row/err" &
  local open=$!
  wait_for 60 called sleep.exe || fail "the program did not start"
  rm -rf "$row/tmp/standin-wine"
  ended_within 10 "$open" || fail "the run did not end"
  grep -q "socket .* was removed" "$row/err" || fail "the run did not name the socket: $(cat "$row/err")"
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the next run is not right"
}
stopped_server() {
  "${run[@]}" "$prefix" sleep.exe 100 2>"$row/err" &
  local open=$! server
  wait_for 60 called sleep.exe || fail "the program did not start"
  server=$(servers)
  kill -STOP "$server"
  ended_within 20 "$open" || fail "the run did not end"
  wait_for 5 eval '[ -z "$(servers)" ]' || fail "the stopped server was not ended at once"
  grep -q "Wine server .* stopped" "$row/err" || fail "the run did not name the stopped server: $(cat "$row/err")"
  # Left stopped: the session's end must end it all the same, at once.
}
# A record of a live process that says it is ending, as a stopped supervisor's would.
ending_record() {
  local out start=$SECONDS me=$BASHPID
  mkdir -p "$prefix/.session"
  echo "$(awk '{ print $1 "." $22 }' "/proc/$me/stat") :5 ending" >"$prefix/.session/record"
  out=$(timeout 60 bash "$scripts/wine-run.sh" "$prefix" quick.exe 2>&1) && fail "the run passed: $out"
  grep -q "has been ending for" <<<"$out" || fail "the run did not say what it waited for: $out"
  [ $((SECONDS - start)) -lt 45 ] || fail "it took $((SECONDS - start)) s"
}
# A first boot cut short: the next run boots again.
interrupted_boot() {
  rm -rf "$prefix"
  mkdir -p "$prefix"
  STANDIN_SLOW=wineboot.exe:2 setsid bash "$scripts/wine-run.sh" "$prefix" quick.exe >/dev/null 2>&1 &
  wait_for 60 called wineboot.exe || fail "the boot did not start"
  kill -KILL $(owner_pids)
  wait_for 10 counts_are "0 0 0 0" || fail "the boot's processes stayed: $(counts)"
  local out
  out=$(run "$prefix" quick.exe 2>&1)
  [ "$(tail -n 1 <<<"$out")" = quick ] || fail "the run after an interrupted boot is not right: $out"
}
# The starter's standard input or output closed: its descriptors must not be taken for them.
closed_input() {
  export STANDIN_SLOW=rundll32.exe:1
  local out
  "${run[@]}" "$prefix" sleep.exe 3 <&- 2>"$row/err" &
  local first=$!
  wait_for 60 eval '[ -s "$row/started" ]' || fail "the session did not begin to start"
  out=$(run "$prefix" quick.exe 2>&1)
  [ "$out" = quick ] || fail "the second run is not right: $out"
  wait "$first" || fail "the first run failed: $(cat "$row/err")"
}
closed_output() {
  local out status=0
  out=$("${run[@]}" "$prefix" sleep.exe 0 2>&1 >&-) || status=$?
  [ "$status" = 0 ] || fail "the run with its output closed failed with exit code $status: $out"
}
# A child's message that reads "ready" while the session starts.
ready_message() {
  local out
  out=$(STANDIN_SAY=rundll32.exe:ready STANDIN_SLOW=rundll32.exe:1 run "$prefix" quick.exe 2>&1)
  [ "$(tail -n 1 <<<"$out")" = quick ] || fail "the run is not right: $out"
}
# A stale socket of a killed server, and a new server slow to listen on its own.
stale_socket() {
  local out folder
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the first run is not right"
  wait_for 10 counts_are "0 0 0 0" || fail "the first session did not end"
  folder=$(ls -d "$row"/tmp/standin-wine/server-*)
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$folder/socket"
  out=$(STANDIN_SLOW=wineserver:1 run "$prefix" quick.exe 2>&1)
  [ "$out" = quick ] || fail "the run after a stale socket is not right: $out"
}
# Settings brought into a running session are marked made once its server has saved them.
settings_saved() {
  hold
  local ctest=$!
  wait_for 60 up || fail "the hold did not start the session"
  rm -f "$prefix/$marker"
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the run is not right"
  [ ! -e "$prefix/$marker" ] || fail "the settings were marked made before the server saved them"
  kill "$ctest"
  wait_for 10 eval '[ -e "$prefix/$marker" ]' || fail "the settings were not marked made once saved"
  # A server killed before it saved them: not marked, and brought in again.
  wait_for 10 counts_are "0 0 0 0" || fail "the first session did not end"
  "${run[@]}" "$prefix" sleep.exe 100 &
  local open=$!
  wait_for 60 called sleep.exe || fail "the program did not start"
  rm -f "$prefix/$marker"
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the run in the second session is not right"
  [ -e "$prefix/$marker.pending" ] || fail "the settings were not brought in"
  kill -KILL $(servers)
  ended_within 10 "$open" || fail "the run did not end"
  wait_for 10 counts_are "0 0 0 0" || fail "the second session did not end"
  [ ! -e "$prefix/$marker" ] && [ ! -e "$prefix/$marker.pending" ] || fail "unsaved settings were marked made"
}
# SIGTERM to the supervisor's process group: the supervisor ends it all in order.
terminated_group() {
  hold
  local ctest=$! owner server
  wait_for 60 up || fail "the hold did not start the session"
  owner=$(owner_pids)
  server=$(servers)
  # Stopped, the supervisor cannot end the server first.
  kill -STOP "$owner"
  kill -TERM -- "-$owner"
  sleep 0.5
  [ "$(live_count servers)" = 1 ] || fail "the signal to the supervisor's group reached the server"
  kill -CONT "$owner"
  wait_for 10 grep -q "^$owner\.[0-9]* the session's supervisor got SIGTERM" "$prefix/.session/ended" ||
    fail "the cause was not the supervisor's SIGTERM: $(cat "$prefix/.session/ended" 2>/dev/null)"
  wait_for 10 grep -q '^wineserver .* ended by SIGINT' "$row/log" || fail "the server did not end in order: $(cat "$row/log")"
  kill "$ctest"
}
# SIGKILL of the guard and the supervisor at once: their children end by their ties.
killed_guard_and_supervisor() {
  hold
  local ctest=$!
  wait_for 60 up || fail "the hold did not start the session"
  kill -KILL "$(guards)" "$(owner_pids)"
  wait_for 10 counts_are "0 0 0 0" || fail "the session's processes stayed: $(counts)"
  kill "$ctest"
}
previous_log() {
  "${run[@]}" "$prefix" sleep.exe 100 2>/dev/null &
  local open=$!
  wait_for 60 called sleep.exe || fail "the program did not start"
  kill -KILL $(servers)
  ended_within 10 "$open" || fail "the run did not end"
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the next run is not right"
  grep -q 'ends: the Wine server' "$prefix/.session/log.previous" ||
    fail "the ended session's log was not kept: $(cat "$prefix/.session/log.previous" 2>/dev/null)"
}
# stop_owner PID: SIGSTOP to the supervisor PID, never while it holds the
# runs' lock alone (a run would wait for it).
stop_owner() {
  local i
  for ((i = 0; i < 100; i++)); do
    kill -STOP "$1"
    grep -q "FLOCK *ADVISORY *WRITE *$1 " /proc/locks || return 0
    kill -CONT "$1"
    sleep 0.01
  done
  return 1
}
# A run too short for the supervisor to see, as a supervisor held up (here
# stopped) misses it, still counts: the session lingers after it.
short_run() {
  export DROPSUM_WINE_SESSION_LINGER=2
  local owner
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the first run is not right"
  owner=$(owner_pids)
  stop_owner "$owner" || fail "the supervisor could not be stopped without the runs' lock"
  sleep 2.5
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the short run is not right"
  kill -CONT "$owner"
  sleep 1
  grep -q ' up ' "$prefix/.session/record" || fail "the session ended at once after a short run"
}
# The linger when nothing sets it: 3 s.
default_linger() {
  unset DROPSUM_WINE_SESSION_LINGER
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the first run is not right"
  sleep 1.2
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the second run is not right"
  [ "$(grep -c '^Xvfb ' "$row/started")" = 1 ] || fail "two runs 1.2 s apart started two sessions"
  sleep 1.2
  grep -q ' up ' "$prefix/.session/record" || fail "the session ended 1.2 s after its last run"
}
normal_end() {
  [ "$(run "$prefix" quick.exe 2>&1)" = quick ] || fail "the run is not right"
  wait_for 10 counts_are "0 0 0 0" || fail "the session did not end"
  [ -z "$(ls "$row/displays")" ] || fail "the Xvfb was not ended in order (its display is left)"
}
# The pipeline of a ctest hold, with an extra descriptor on it, ends at
# once: the holder keeps none of its descriptors.
hold_pipeline() {
  # The held process (ctest's stand-in) lives on, holding nothing of the pipe.
  { bash "$scripts/wine-hold.sh" start "$prefix" >/dev/null && echo "$BASHPID" >"$row/held" &&
    exec sleep 100000 3>&- >/dev/null; } 3>&1 | { cat >/dev/null; echo >"$row/pipe-ended"; } &
  wait_for 60 eval '[ -e "$row/pipe-ended" ]' || fail "the hold's pipeline was held after the hold's start"
  kill "$(cat "$row/held")"
}
# SIGTERM to the supervisor's process group, then SIGKILL to the supervisor:
# the guard, which ignores the first, ends what is left.
terminated_group_then_killed() {
  hold
  local ctest=$! owner
  wait_for 60 up || fail "the hold did not start the session"
  owner=$(owner_pids)
  stop_owner "$owner" || fail "the supervisor could not be stopped without the runs' lock"
  kill -TERM -- "-$owner"
  kill -KILL "$owner"
  wait_for 15 counts_are "0 0 0 0" || fail "the session's processes stayed: $(counts)"
  kill "$ctest"
}
# The hold of a spelling is let go by another.
hold_spellings() {
  # The supervisor's own release, which wine-hold.sh's canonical path does not help.
  bash -c 'bash "$1" start "$2" >/dev/null && python3 "$4" release "$2/" "$$" && echo >"$3" && exec sleep 100000' \
    hold "$scripts/wine-hold.sh" "$prefix" "$row/released" "$scripts/wine-session.py" &
  local ctest=$!
  wait_for 60 eval '[ -e "$row/released" ]' || fail "the hold did not start and end"
  wait_for 10 counts_are "0 0 0 0" || fail "the hold was not let go: $(counts)"
  kill "$ctest"
}
# A prefix of another user: refused, and nothing written into it.
other_owner() {
  local out
  chown -R nobody "$prefix"
  out=$(run "$prefix" quick.exe 2>&1) && fail "the run passed"
  grep -q 'belongs to user' <<<"$out" || fail "the run did not say why: $out"
  [ ! -e "$prefix/.session" ] || fail "it wrote into the prefix: $(ls -l "$prefix/.session")"
}
latin1_path() {
  local odd=$row/build/caf$'\xe9' out
  mkdir -p "$odd/drive_c/windows/Fonts" && touch "$odd/$marker"
  out=$(run "$odd" quick.exe 2>&1)
  [ "$out" = quick ] || fail "the run is not right: $out"
  out=$(bash -c 'bash "$1" start "$2" && bash "$1" end "$2"' hold "$scripts/wine-hold.sh" "$odd" 2>&1) ||
    fail "the hold failed: $out"
  ! grep -q Traceback <<<"$out" || fail "a traceback: $out"
  out=$(python3 "$scripts/wine-session.py" server-folders "$odd" 2>&1) || fail "its server folders: $out"
}
interrupted_start() {
  local out
  rm -f "$prefix/$marker"
  # As a terminal's job: a process group of its own, and SIGINT not ignored.
  STANDIN_SLOW=wineboot.exe:2 python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' bash "$scripts/wine-run.sh" "$prefix" quick.exe >"$row/interrupted" 2>&1 &
  local starter=$!
  wait_for 60 called wineboot.exe || fail "the boot did not start"
  kill -INT -- "-$starter"
  ended_within 10 "$starter" || fail "the run did not end on SIGINT"
  ! grep -q Traceback "$row/interrupted" || fail "a traceback: $(cat "$row/interrupted")"
  wait_for 60 read_record_up || fail "the session did not start without the run"
  wait_for 10 counts_are "0 0 0 0" || fail "the session did not end"
  rm -rf "$prefix/.session/start.lock"
  mkdir "$prefix/.session/start.lock"
  out=$(run "$prefix" quick.exe 2>&1) && fail "the run passed with a folder for a lock"
  grep -q 'start.lock' <<<"$out" && ! grep -q Traceback <<<"$out" || fail "it did not say why: $out"
  rmdir "$prefix/.session/start.lock"
}
read_record_up() { grep -q ' up ' "$prefix/.session/record" 2>/dev/null && [ -n "$(owner_pids)" ]; }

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
  "killed_guard|1 1 1|SIGKILL of the guard while a program runs"
  "killed_guard_then_server|1 1 1|SIGKILL of the guard, then of the Wine server"
  "killed_run_pipeline|1 1 1|a run killed in a pipeline while another keeps the session"
  "renamed_server_folder|1 1 1|a Wine run from another TMPDIR renames the server folder in PREFIX/wineserver"
  "stopped_ending_supervisor|1 1 1|the supervisor stopped while it ends the session"
  "hung_up_supervisor|1 1 1|SIGHUP to the supervisor while a program runs"
  "rt_signal_xvfb|1 1 1|a real-time signal kills the Xvfb"
  "terminated_server|1 1 1|SIGTERM to the Wine server, as from a kill or pkill outside"
  "hung_program|1 1 1|the server dies under a program left with a blocked thread and no main thread"
  "killed_from_outside|1 1 1|wineserver -k of the prefix from outside the session"
  "hung_program_killed_run|1 1 1|SIGKILL of the run of a program left with a blocked thread, then of the server"
  "hung_program_lost_guard|1 1 1|the guard and supervisor killed under a program left with a blocked thread"
  "program_dies_first|1 1 1|a program fails as the Xvfb dies, before the supervisor sees it"
  "foreign_server|1 1 1|a server of the prefix started by hand, outside any session"
  "passing_server|1 1 1|a plain Wine run of the prefix just before: its server ends soon by itself"
  "no_server_of_its_own|1 1 1|a program of the session that finds no server does not start one"
  "removed_server_folder|1 1 1|the server's folder removed while a program runs"
  "stopped_server|1 1 1|the Wine server stopped (SIGSTOP) while a program runs"
  "ending_record|0 0 0|a record of a live process that says it is ending, for ever"
  "interrupted_boot|1 1 1|the supervisor killed during a first boot"
  "closed_input|1 1 1|a run with its standard input closed starts the session, a second joins it"
  "closed_output|1 1 1|a run with its standard output closed"
  "ready_message|1 1 1|a child says \"ready\" while the session starts"
  "stale_socket|1 1 1|a stale socket of a killed server, and a new server slow to listen"
  "settings_saved|1 1 1|settings brought into a running session are marked made once saved"
  "terminated_group|1 1 1|SIGTERM to the supervisor's process group"
  "terminated_group_then_killed|1 1 1|SIGTERM to the supervisor's group, then SIGKILL to the supervisor"
  "killed_guard_and_supervisor|1 1 1|SIGKILL of the guard and the supervisor at once"
  "previous_log|1 1 1|the log of a session that died is kept when the next one starts"
  "short_run|1 1 1|a run too short for the supervisor to see keeps the session for its linger"
  "default_linger|1 1 1|the default linger keeps the session 3 s after its last run"
  "normal_end|1 1 1|a session that ends by its linger ends its Xvfb in order"
  "hold_pipeline|1 1 1|a ctest hold in a pipeline"
  "hold_spellings|1 1 1|a hold of PREFIX let go through PREFIX/"
  "other_owner|0 0 0|a prefix of another user"
  "latin1_path|1 1 1|a prefix whose path has a Latin-1 byte"
  "interrupted_start|1 1 1|Ctrl-C during a first boot, then a start lock that is a folder"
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

# A regular expression as the argument keeps only the rows it matches (their
# function names), for a look at one.
kept=()
for index in "${!rows[@]}"; do
  [[ ${rows[$index]%%|*} =~ ${1:-.} ]] && kept+=("${rows[$index]}")
done
rows=("${kept[@]}")
for index in "${!rows[@]}"; do
  IFS='|' read -r function _ <<<"${rows[$index]}"
  row=$work/$index
  mkdir -p "$row"
  (play "$function") &
  players+=($!)
done
# A row that hangs fails, and what it started is ended.
row_finished() { ! kill -0 "${players[$1]}" 2>/dev/null; }
deadline=$((SECONDS + 240))
for index in "${!rows[@]}"; do
  row=$work/$index
  wait_for $((deadline > SECONDS ? deadline - SECONDS : 1)) row_finished "$index" && continue
  fail "it did not finish within 240 s"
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
