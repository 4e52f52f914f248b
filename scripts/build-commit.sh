#!/usr/bin/env bash
# Builds one commit's dropsum.exe from a clean export of the commit, with
# the toolchain the build uses, in build/NAME/ (made anew each time; its log
# build/NAME.log); prints the program's path,
# build/NAME/build/windows/dropsum.exe.
# Without the tests: they play no part in the program, and a commit from
# before the tests became optional would need GoogleTest to configure.
# check-copy.sh and release.sh build with it.
#   build-commit.sh COMMIT NAME
# Exits 2, with the log's end, when the commit does not build.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: build-commit.sh COMMIT NAME" >&2
  exit 2
fi
commit=$1
cd "$(dirname "$0")/.."
tree=$PWD/build/$2
log=$tree.log
rm -rf "$tree"
mkdir -p "$tree"
git archive "$commit" | tar -x -C "$tree"
if ! (cd "$tree" && cmake --preset windows -DBUILD_TESTING=OFF &&
  cmake --build --preset windows -j "${JOBS:-$(nproc)}" --target dropsum) >"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "$commit did not build; the whole log: build/$2.log" >&2
  exit 2
fi
echo "$tree/build/windows/dropsum.exe"
