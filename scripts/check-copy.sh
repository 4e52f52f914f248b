#!/usr/bin/env bash
# Checks a copy of dropsum.exe against the commit it is said to be built
# from: builds that commit's dropsum.exe from a clean export of the commit
# (build/check-copy/, made anew each time), with the toolchain the build
# uses, and compares the two files byte for byte.
#   check-copy.sh COPY COMMIT
# Prints "identical" and exits 0, or says what differs and exits 1; exits 2
# when the commit could not be built.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: check-copy.sh COPY COMMIT" >&2
  exit 2
fi
[ -f "$1" ] || { echo "check-copy.sh: no file $1" >&2; exit 2; }
copy=$(realpath -- "$1")
cd "$(dirname "$0")/.."
commit=$(git rev-parse --verify --quiet "$2^{commit}") || {
  echo "check-copy.sh: this clone has no commit $2 (git fetch it, or clone the repository the copy came from)" >&2
  exit 2
}
if command -v apt-get >/dev/null; then scripts/install-deps.sh build; fi

echo "Building dropsum.exe of $commit in build/check-copy/ (log: build/check-copy.log)"
built=$(scripts/build-commit.sh "$commit" check-copy)
describe() { printf '%-6s %s  %9s bytes  %s\n' "$1" "$(sha256sum <"$2" | cut -c1-64)" "$(stat -c %s "$2")" "$3"; }
describe copy: "$copy" "$copy"
describe built: "$built" "build/check-copy/build/windows/dropsum.exe"
if cmp -s "$copy" "$built"; then
  echo "identical: the copy is what commit $commit builds"
  exit 0
fi
# Bytes that differ within the shorter length, and the first of them (from 0).
read -r count first < <(cmp -l "$copy" "$built" 2>/dev/null | awk 'NR == 1 { first = $1 - 1 } END { print NR, first }')
if [ "$count" -gt 0 ]; then
  printf 'differs at %d byte offsets, the first 0x%x\n' "$count" "$first"
else
  echo "differs: one file is the start of the other"
fi
echo "The copy is not what commit $commit builds with this toolchain."
exit 1
