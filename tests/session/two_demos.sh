#!/usr/bin/env bash
# Two headless demos (env -u DISPLAY scripts/run.sh) at once in this
# checkout, ROUNDS times (default 10): each must show its file's digest, as
# md5sum gives it, and a demo that fails must say why.
set -uo pipefail
. "$(dirname "$0")/common.sh"
rounds=${1:-10}
[ -z "$(prefix_pids "$CHECK_PREFIX")" ] || { echo "the prefix is in use; run this alone" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
right=0
for ((round = 1; round <= rounds; round++)); do
  for demo in a b; do
    timeout 240 env -u DISPLAY "$CHECK_ROOT/scripts/run.sh" >"$work/$demo" 2>&1 &
  done
  wait
  for demo in a b; do
    shown=$(sed -n 's/^The window shows: *//p' "$work/$demo")
    expected=$(sed -n 's/^md5sum says: *//p' "$work/$demo")
    if [ -n "$shown" ] && [ "$shown" = "$expected" ]; then
      right=$((right + 1))
    else
      echo "    round $round, demo $demo: shown '${shown}', md5sum '${expected}'; its last lines:"
      grep -v -e '^\[' -e '^ninja' "$work/$demo" | tail -n 4 | sed 's/^/      /'
      [ -n "$(grep -v -e '^\[' -e '^ninja' -e '^Dropsum is open' -e '^The window shows' -e '^md5sum says' "$work/$demo")" ] ||
        echo "      (it said nothing of why)"
    fi
  done
done
echo "    $right of $((2 * rounds)) demos showed the right digest"
check "every demo shows the right digest" [ "$right" -eq $((2 * rounds)) ]
check "nothing of the prefix is left" wait_prefix_empty "$CHECK_PREFIX" 20
check_summary
