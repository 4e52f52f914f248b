#!/usr/bin/env bash
# The shell blocks of the README and docs/, run as a reader pastes them: in
# fresh clones of this checkout's commit under a path with a space and
# non-ASCII letters, with an empty HOME and no DISPLAY. Every ```sh block
# carries a mark, the HTML comment line just before it (readers do not see
# it), naming the state of the clone that its text says it needs:
#   <!-- docs-test: fresh clone -->             run in a fresh clone of its own
#   <!-- docs-test: fresh clone, leaves "STATE" -->  and that clone is then in STATE
#   <!-- docs-test: STATE -->                   run in the clone that a block
#                                               left in STATE, in the order found
#   <!-- docs-test: STATE, last -->             the same, after all the others
#   <!-- docs-test: skip, REASON -->            not run; the reason is printed
# Any of the first four may end in ", exits N" (default 0). A ```text block
# marked <!-- docs-test: output --> and following a run block is what that
# block prints on standard output, checked line by line. The blocks of one
# clone run one after another in one shell, as pasted into one terminal; a
# block fails on another exit code or output, or when the clone's blocks do
# not end within DOCS_TEST_SECONDS (default 900). Builds use JOBS jobs
# (default 4). The blocks are this checkout's; the clones are of its commit.
# DOCS_TEST_KEEP=1 keeps the clones and each block's output.
#   docs_test.sh [FILE.md...]   (default: README.md and docs/*.md)
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$source_dir" rev-parse HEAD)
files=("$@")
[ ${#files[@]} -gt 0 ] || files=("$source_dir/README.md" "$source_dir"/docs/*.md)
work=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-docs-test.XXXXXX")
jobs=${JOBS:-4}
deadline=${DOCS_TEST_SECONDS:-900}
driver_pid=
cleanup() {
  local clone
  # The shell of the clone whose blocks run now, with its process group;
  # then each clone's own clean-up, which ends the Wine sessions of its
  # prefixes.
  [ -z "$driver_pid" ] || kill -TERM -- "-$driver_pid" 2>/dev/null
  for clone in "$work"/clones/*/; do
    [ -x "$clone/scripts/clean.sh" ] && (cd "$clone" && env -u DISPLAY HOME="$work/home" scripts/clean.sh >/dev/null 2>&1)
  done
  if [ -n "${DOCS_TEST_KEEP:-}" ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
# shellcheck source=checks.sh
. "$source_dir/tests/checks.sh"

# The blocks, from the Markdown: one folder per block in $work/blocks, with
# "where" (the file and line), "mark", the script "block.sh" and, when the
# docs show its output, "expected".
mkdir -p "$work/blocks" "$work/clones" "$work/home"
python3 - "$work/blocks" "$source_dir" "${files[@]}" <<'EOF'
import os, re, sys
out, source, *files = sys.argv[1:]
fence = re.compile(r"^(```+|~~~+)\s*([\w-]*)")
mark = re.compile(r"^<!-- docs-test: (.*) -->$")
count = 0
for path in files:
    lines = open(path, encoding="utf-8").read().split("\n")
    i, last_run = 0, None
    while i < len(lines):
        opened = fence.match(lines[i])
        if not opened:
            i += 1
            continue
        start, tag = i, opened.group(2)
        body = []
        i += 1
        while i < len(lines) and not lines[i].startswith(opened.group(1)):
            body.append(lines[i])
            i += 1
        i += 1
        j = start - 1
        marked = mark.match(lines[j]) if j >= 0 else None
        where = f"{os.path.relpath(path, source)}:{start + 1}"
        if tag in ("sh", "bash", "shell", "console"):
            count += 1
            folder = f"{out}/{count:03d}"
            os.mkdir(folder)
            open(f"{folder}/where", "w").write(where + "\n")
            open(f"{folder}/mark", "w").write((marked.group(1) if marked else "") + "\n")
            open(f"{folder}/block.sh", "w").write("\n".join(body) + "\n")
            last_run = folder
        elif marked and marked.group(1) == "output":
            if last_run is None:
                print(f"{where}: an output block after no shell block", file=sys.stderr)
                sys.exit(1)
            open(f"{last_run}/expected", "w").write("\n".join(body) + "\n")
            last_run = None
        else:
            last_run = None
EOF
[ $? -eq 0 ] || { echo "docs: the blocks could not be read"; exit 1; }

# Each block's mark, read into: its group (the clone it runs in), its order
# there, and its exit code. A fresh clone starts a group; STATE joins the
# group of the block that left STATE.
declare -A group_of_state
groups=()
for block in "$work"/blocks/*/; do
  block=${block%/}
  where=$(cat "$block/where")
  mark=$(cat "$block/mark")
  exits=0
  if [[ $mark =~ ^(.*),\ exits\ ([0-9]+)$ ]]; then
    mark=${BASH_REMATCH[1]}
    exits=${BASH_REMATCH[2]}
  fi
  echo "$exits" >"$block/exits"
  case $mark in
    "")
      check "$where: the shell block is marked (<!-- docs-test: ... --> before it)" false
      ;;
    "skip, "*)
      echo "skipped - $where: ${mark#skip, }"
      ;;
    "fresh clone" | "fresh clone, leaves "*)
      group=$(basename "$block")
      groups+=("$group")
      echo "$block" >"$work/blocks/group-$group"
      if [ "$mark" != "fresh clone" ]; then
        state=${mark#fresh clone, leaves }
        state=${state#\"}
        group_of_state[${state%\"}]=$group
      fi
      ;;
    *", last")
      echo "$block" >>"$work/blocks/last-${mark%, last}"
      ;;
    *)
      echo "$block" >>"$work/blocks/state-$mark"
      ;;
  esac
done
for list in "$work"/blocks/state-* "$work"/blocks/last-*; do
  [ -e "$list" ] || continue
  state=${list##*/state-}
  state=${state##*/last-}
  group=${group_of_state[$state]:-}
  if [ -z "$group" ]; then
    check "$(cat "$(head -n1 "$list")/where"): no block leaves the state \"$state\" it needs" false
    continue
  fi
  [ "${list##*/}" = "state-$state" ] && cat "$list" >>"$work/blocks/group-$group"
done
for state in "${!group_of_state[@]}"; do
  [ ! -e "$work/blocks/last-$state" ] || cat "$work/blocks/last-$state" >>"$work/blocks/group-${group_of_state[$state]}"
done

# run_group GROUP: a fresh clone, and the group's blocks in one shell there;
# each block's exit code into its folder's "status", its output beside it.
run_group() {
  local group=$1 clone="$work/clones/$1 docs 克隆 é" driver=$work/blocks/driver-$1 block i
  git clone -q --no-checkout "$source_dir" "$clone" && git -C "$clone" checkout -q --detach "$commit" || return
  # After each block, the Wine server folders of the clone's prefixes, as
  # clean.sh finds them, for the check that they go with it.
  {
    printf 'servers() {\n  find "$1/build" -name drive_c -type d -prune 2>/dev/null | while IFS= read -r drive; do\n'
    printf '    python3 "$1/scripts/wine-session.py" server-folders "${drive%%/drive_c}"\n  done >>%q\n}\n' \
      "$work/clones/$group.servers"
    # The shell leads a process group of its own: at its end it ends what
    # its blocks left running there (a display of one's own, say).
    echo 'trap '"'"'trap "" TERM; kill -TERM 0'"'"' EXIT'
    echo 'cd "$1" || exit 1'
    while read -r block; do
      printf '. %q >%q 2>%q </dev/null; echo $? >%q; servers "$1"\n' "$block/block.sh" "$block/out" "$block/err" \
        "$block/status"
    done <"$work/blocks/group-$group"
  } >"$driver"
  setsid env -u DISPLAY HOME="$work/home" JOBS="$jobs" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" bash "$driver" "$clone" \
    </dev/null >"$driver.log" 2>&1 &
  driver_pid=$!
  for ((i = 0; i < deadline * 10; i++)); do
    kill -0 "$driver_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$driver_pid" 2>/dev/null; then
    touch "$work/blocks/timed-out-$group"
    kill -TERM -- "-$driver_pid" 2>/dev/null
  fi
  wait "$driver_pid"
  driver_pid=
  return 0
}

for group in ${groups[@]+"${groups[@]}"}; do
  started=$SECONDS
  run_group "$group" || check "a fresh clone for $(cat "$work/blocks/$group/where")" false
  echo "the clone of $(cat "$work/blocks/$group/where"): $(wc -l <"$work/blocks/group-$group") blocks in $((SECONDS - started)) s"
  while read -r block; do
    where=$(cat "$block/where")
    if [ ! -e "$block/status" ]; then
      if [ -e "$work/blocks/timed-out-$group" ]; then
        check "$where: ended within $deadline s (with the blocks before it in its clone)" false
        rm "$work/blocks/timed-out-$group"
      else
        check "$where: ran (its clone's shell ended before it)" false
      fi
      continue
    fi
    status=$(cat "$block/status")
    expected_status=$(cat "$block/exits")
    if [ "$status" != "$expected_status" ]; then
      echo "$where: exit code $status, not $expected_status; its block:"
      sed 's/^/    /' "$block/block.sh"
      echo "  its output's end:"
      tail -n 15 "$block/out" "$block/err" | sed 's/^/    /'
    fi
    check "$where: exit code $expected_status" test "$status" = "$expected_status"
    if [ -e "$block/expected" ]; then
      diff -u "$block/expected" "$block/out" | sed 's/^/    /'
      check "$where: prints what the text shows" cmp -s "$block/expected" "$block/out"
    fi
  done <"$work/blocks/group-$group"
done

# Each clone cleaned up as the README says: then none of its prefixes'
# Wine server folders is left in the temporary folder.
for group in ${groups[@]+"${groups[@]}"}; do
  clone="$work/clones/$group docs 克隆 é"
  [ -d "$clone" ] || continue
  (cd "$clone" && env -u DISPLAY HOME="$work/home" scripts/clean.sh >"$work/clones/$group.clean" 2>&1)
  left=$(sort -u "$work/clones/$group.servers" 2>/dev/null | while IFS= read -r folder; do
    [ ! -e "$folder" ] || echo "$folder"
  done)
  [ -z "$left" ] || echo "left: $left"
  check "the clone of $(cat "$work/blocks/$group/where"), cleaned up: none of its Wine server folders left" \
    test -z "$left"
done

written=$(find "$work/home" -mindepth 1)
[ -z "$written" ] || echo "written into HOME: $written"
check "the blocks wrote nothing into HOME" test -z "$written"

checks_summary docs
