#!/usr/bin/env bash
# The release (scripts/release.sh) made from two fresh clones of this
# checkout's commit, under paths with a space and Chinese: the two zips and
# SHA256SUMS are byte-identical, SHA256SUMS checks, the zip holds dropsum.exe
# then README.txt, stored, with the commit's time, fixed modes and no extra
# fields, its note tells to check the zip first, names the commit and the
# exe's SHA-256 and nothing that is not in the zip, and its
# dropsum.exe is the windows build's (BUILD_EXE) when the program's sources
# are the commit's.
#   release_test.sh BUILD_EXE
set -uo pipefail
build_exe=${1:?usage: release_test.sh BUILD_EXE}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-release-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=checks.sh
. "$source_dir/tests/checks.sh"

commit=$(git -C "$source_dir" rev-parse HEAD)
python=/usr/bin/python3
[ -x "$python" ] || python=python3
version=$(sed -n 's/^project(dropsum VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
zip_name=dropsum-$version-windows-x64.zip

# release_in CLONE: a fresh clone of the commit, with this checkout's
# release scripts (the ones under test), and its release.
release_in() {
  local clone=$1
  git clone -q --no-checkout "$source_dir" "$clone" && git -C "$clone" checkout -q --detach "$commit" || return
  cp "$source_dir/scripts/release.sh" "$source_dir/scripts/build-commit.sh" "$source_dir/scripts/install-deps.sh" "$clone/scripts/"
  JOBS=${JOBS:-4} "$clone/scripts/release.sh" >"$clone.log" 2>&1 || { cat "$clone.log"; return 1; }
}
a="$work/clone a"
b="$work/克隆 b"
check "the release is made in a first clone" release_in "$a"
check "and in a second one, elsewhere" release_in "$b"
check "the two zips are byte-identical" cmp "$a/dist/$zip_name" "$b/dist/$zip_name"
check "the two SHA256SUMS are byte-identical" cmp "$a/dist/SHA256SUMS" "$b/dist/SHA256SUMS"
check "SHA256SUMS names the zip alone" eval \
  '[ "$(sed "s/^[0-9a-f]\{64\}  //" "$a/dist/SHA256SUMS")" = "$zip_name" ]'
check "SHA256SUMS checks (sha256sum -c)" eval '(cd "$a/dist" && sha256sum -c --strict SHA256SUMS >/dev/null)'
check "dist holds the zip and SHA256SUMS, nothing else" eval \
  '[ "$(ls -A "$a/dist" | LC_ALL=C sort | paste -sd " ")" = "SHA256SUMS $zip_name" ]'

# The zip's layout, from its central directory and local headers; prints
# what is wrong, nothing when all holds.
layout_faults() {
  "$python" - "$1" "$(git -C "$source_dir" log -1 --format=%ct "$commit")" <<'EOF'
import struct, sys, time, zipfile
path, stamp = sys.argv[1], int(sys.argv[2])
when = time.gmtime(stamp)[:5] + (time.gmtime(stamp)[5] // 2 * 2,)
with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
    entries = archive.infolist()
    names = [e.filename for e in entries]
    if names != ["dropsum.exe", "README.txt"]:
        print("entries", names)
    if archive.comment:
        print("an archive comment")
    for e, mode in zip(entries, (0o100755, 0o100644)):
        if e.compress_type != zipfile.ZIP_STORED: print(e.filename, "compressed", e.compress_type)
        if e.extra: print(e.filename, "central extra field", e.extra.hex())
        if e.comment: print(e.filename, "comment")
        if e.date_time != when: print(e.filename, "time", e.date_time, "not", when)
        if e.create_system != 3 or e.external_attr != mode << 16:
            print(e.filename, "system", e.create_system, "attributes", oct(e.external_attr >> 16), e.external_attr & 0xFFFF)
        if e.flag_bits != 0: print(e.filename, "flags", e.flag_bits)
        raw.seek(e.header_offset)
        header = raw.read(30)
        if struct.unpack("<H", header[28:30])[0] != 0: print(e.filename, "local extra field")
EOF
}
faults=$(layout_faults "$a/dist/$zip_name")
[ -z "$faults" ] || echo "$faults"
check "the zip: dropsum.exe then README.txt, stored, the commit's time, fixed modes, no extra fields" test -z "$faults"

mkdir "$work/unpacked"
"$python" -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$a/dist/$zip_name" "$work/unpacked"
exe=$work/unpacked/dropsum.exe
note=$work/unpacked/README.txt
check "the zip's dropsum.exe is the one its clone built from the commit" cmp "$exe" "$a/build/release/build/windows/dropsum.exe"
exe_sha256=$(sha256sum <"$exe" | cut -c1-64)
cr=$'\r'
check "the note names the commit and the exe's SHA-256, in CRLF lines" eval \
  'grep -qx " *$commit$cr" "$note" && grep -qx " *$exe_sha256$cr" "$note" &&
    [ "$(grep -c "$cr\$" "$note")" = "$(wc -l <"$note")" ]'
check "the note tells how to check the zip on Windows, before it tells to extract anything" eval \
  'check_line=$(grep -n -m1 "certutil -hashfile $zip_name SHA256" "$note" | cut -d: -f1) &&
    grep -q "Get-FileHash $zip_name" "$note" &&
    [ "$check_line" -lt "$(grep -n -m1 "Extract dropsum.exe" "$note" | cut -d: -f1)" ]'
# A Windows user has the zip and nothing else: no SHA256SUMS, no repository.
named=$(grep -oE "[A-Za-z0-9_.-]+\.(exe|txt|zip|sh|md)\b|SHA256SUMS|[Rr]epositor[a-z]*" "$note" | sort -u |
  grep -vxF -e dropsum.exe -e README.txt -e "$zip_name")
[ -z "$named" ] || echo "the note names: $named"
check "the note names nothing that is not in the zip" test -z "$named"

# The program's own inputs; with changes in them the build is not the commit's.
if git -C "$source_dir" diff --quiet HEAD -- src res cmake CMakeLists.txt CMakePresets.json; then
  check "the zip's dropsum.exe is this checkout's windows build" cmp "$exe" "$build_exe"
else
  echo "not compared with $build_exe: the program's sources have uncommitted changes"
fi

checks_summary release
