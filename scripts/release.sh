#!/usr/bin/env bash
# Makes what a person hands out to Windows users, from one commit of this
# clone (default HEAD):
#   dist/dropsum-VERSION-windows-x64.zip   dropsum.exe and README.txt, a short
#                                          note for users
#   dist/SHA256SUMS                        the zip's SHA-256, as sha256sum prints it
#   release.sh [COMMIT]
# dropsum.exe is built from a clean export of the commit (build/release/, made
# anew each time), as check-copy.sh builds it, so that uncommitted changes
# never reach a release and the copy can be checked by rebuilding the commit.
# Any clone of one commit makes byte-identical files: the zip's entries are
# in a fixed order, stored (not compressed, so no compressor's version
# counts), stamped with the commit's time, with fixed permissions and no
# extra fields (which would hold times, owners or the folder's attributes).
set -euo pipefail
if [ $# -gt 1 ]; then
  echo "usage: release.sh [COMMIT]" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
commit=$(git rev-parse --verify --quiet "${1:-HEAD}^{commit}") || {
  echo "release.sh: this clone has no commit ${1:-HEAD}" >&2
  exit 2
}
if command -v apt-get >/dev/null; then scripts/install-deps.sh release; fi
# Debian's own Python, whatever else is first on the PATH: its zipfile is
# the one whose output is known.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
if [ -z "${1:-}" ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: the tree has uncommitted changes; the release is of commit $commit without them" >&2
fi

tree=$PWD/build/release
version=$(git show "$commit:CMakeLists.txt" | sed -n 's/^project(dropsum VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || { echo "release.sh: no project version in $commit's CMakeLists.txt" >&2; exit 2; }
echo "Building dropsum.exe $version of $commit in build/release/ (log: build/release.log)"
exe=$(scripts/build-commit.sh "$commit" release)
exe_sha256=$(sha256sum <"$exe" | cut -c1-64)
note=$tree/README.txt
# CRLF: the note is read on Windows.
sed 's/$/\r/' >"$note" <<EOF
Dropsum $version for Windows 10 and 11 (x86-64)

Check the zip before you extract it or start anything in it. Whoever
handed it out gave you its SHA-256, 64 hexadecimal digits. In a Command
Prompt, in the folder that holds the zip:
    certutil -hashfile dropsum-$version-windows-x64.zip SHA256
or in PowerShell:
    Get-FileHash dropsum-$version-windows-x64.zip
The digest shown must be the one you were given (case does not matter);
if it is not, delete the zip.

Dropsum shows the MD5 digest of a file. Extract dropsum.exe and start it
(there is nothing to install), then drag a file from Explorer onto its
window: it shows the file's name and its MD5, 32 lowercase hexadecimal
digits, or an error text. It only reads the files you drop onto it; it
writes no file, touches no registry and no network, and keeps nothing
between runs. Close the window to quit.

Windows may stop an unsigned program from the internet ("Windows protected
your PC"): "More info", then "Run anyway" starts it. Do that only for a
copy you have checked as above.

dropsum.exe in this zip has the SHA-256
    $exe_sha256
and is built from the commit
    $commit
of Dropsum's source: whoever rebuilds that commit gets this very file.
EOF

zip_name=dropsum-$version-windows-x64.zip
mkdir -p dist
rm -f "dist/$zip_name" "dist/SHA256SUMS"
"$python" - "dist/$zip_name" "$(git log -1 --format=%ct "$commit")" "$exe" "$note" <<'EOF'
import sys, time, zipfile
out, stamp, exe, note = sys.argv[1:]
# A zip time is a date and time of day without a zone, in two-second steps,
# from 1980 on: the commit's time in UTC.
when = max(time.gmtime(int(stamp))[:6], (1980, 1, 1, 0, 0, 0))
with zipfile.ZipFile(out, "w") as archive:
    for name, path, mode in (("dropsum.exe", exe, 0o755), ("README.txt", note, 0o644)):
        entry = zipfile.ZipInfo(name, date_time=when)
        entry.create_system = 3  # Unix, so that the mode below is the file's mode
        entry.external_attr = (0o100000 | mode) << 16
        entry.compress_type = zipfile.ZIP_STORED
        with open(path, "rb") as data:
            archive.writestr(entry, data.read())
EOF
(cd dist && sha256sum "$zip_name" >SHA256SUMS)
echo "dist/$zip_name: dropsum.exe (SHA-256 $exe_sha256) and README.txt, of commit $commit"
echo "dist/SHA256SUMS: $(cat dist/SHA256SUMS)"
echo "Hand out the zip with its SHA-256 and the commit, $commit (and where the source is, for whoever rebuilds it)."
