#!/usr/bin/env bash
# What the setup scripts ask for and where the run script stops, against
# stand-ins on the PATH that only record what they are asked: the packages
# install-deps.sh asks apt-get for (all at once, after one update, only the
# missing ones, and for the run none of the tests' own); and run.sh, which
# without apt-get names each tool it needs that is not there, and stops on
# a display that does not answer, naming it, before it builds anything.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dropsum-setup-scripts.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=checks.sh
. "$source_dir/tests/checks.sh"

# stand_in NAME BODY: a program on $work/bin that records its arguments in
# $work/NAME.calls, one call a line, then runs BODY.
mkdir -p "$work/bin"
stand_in() {
  printf '#!/usr/bin/env bash\necho "$*" >>%q/%s.calls\n%s\n' "$work" "$1" "${2:-}" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
calls() { cat "$work/$1.calls" 2>/dev/null; }
reset_calls() { rm -f "$work"/*.calls; }

# --- install-deps.sh: dpkg-query says every package is missing.
stand_in dpkg-query 'exit 1'
stand_in apt-get
stand_in sudo 'exec "$@"'
asked() {  # the packages of the one install call of install-deps.sh $1
  reset_calls
  PATH=$work/bin:$PATH bash "$source_dir/scripts/install-deps.sh" "$@" >/dev/null || return 1
  [ "$(calls apt-get | sed -n 1p)" = update ] || return 1
  [ "$(calls apt-get | wc -l)" -eq 2 ] || return 1
  calls apt-get | sed -n '2s/^install -y --no-install-recommends //p' | tr ' ' '\n' | sort
}
build=$(asked build)
release=$(asked release)
run=$(asked run)
all=$(asked)
explicit_test=$(asked test)
has() { grep -qx "$2" <<<"$1"; }
subset() { [ -z "$(comm -23 <(echo "$1") <(echo "$2"))" ]; }
has_each() {
  local list=$1 package
  shift
  for package; do has "$list" "$package" || return 1; done
}
lacks_each() {
  local list=$1 package
  shift
  for package; do ! has "$list" "$package" || return 1; done
}
check "one update, then one install of every missing package, without recommends" \
  test -n "$build" -a -n "$run" -a -n "$all"
check "the default is the test set" test "$all" = "$explicit_test"
check "the build set is in the run set, the run set in the test set" eval 'subset "$build" "$run" && subset "$run" "$all"'
check "the build set is CMake, Ninja and mingw-w64's g++ and binutils" \
  test "$build" = "$(printf '%s\n' binutils-mingw-w64-x86-64 cmake g++-mingw-w64-x86-64-posix ninja-build)"
check "the release set is the build set and Python" \
  test "$release" = "$(printf '%s\n' $build python3 | sort)"
check "the test set has the release's Python" has "$all" python3
check "the run set has Wine, Python, xdpyinfo and the demo's Xvfb, screenshot and X headers" \
  has_each "$run" wine wine64 fonts-wine python3 x11-utils xvfb imagemagick g++ libx11-dev libxtst-dev
check "the run set has none of the tests' own packages" \
  lacks_each "$run" clang-19 lld-19 libbenchmark-dev libssl-dev libgtest-dev libgmock-dev googletest
check "the test set has the second compiler, GoogleTest and the reference libraries" \
  has_each "$all" clang-19 lld-19 libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev

reset_calls
stand_in dpkg-query 'echo "install ok installed"'
PATH=$work/bin:$PATH bash "$source_dir/scripts/install-deps.sh" >/dev/null
check "nothing missing: apt-get is not called" test -z "$(calls apt-get)"
status=0
PATH=$work/bin:$PATH bash "$source_dir/scripts/install-deps.sh" everything >/dev/null 2>&1 || status=$?
check "an unknown set: usage, exit 2, apt-get not called" test "$status" = 2 -a -z "$(calls apt-get)"

# --- run.sh stops before the build: cmake is a stand-in that must not be called.
# A PATH with only what run.sh needs before it builds, plus the stand-ins.
mkdir -p "$work/base"
for tool in bash dirname uname id timeout xdpyinfo; do ln -s "$(command -v "$tool")" "$work/base/$tool"; done
stand_in cmake 'exit 1'
run_script() {  # output and exit status of run.sh, with PATH $1
  local path=$1
  shift
  reset_calls
  env "$@" PATH="$path" bash "$source_dir/scripts/run.sh" 2>&1
}
rm "$work/bin/apt-get"
stand_in ninja
stand_in x86_64-w64-mingw32-g++-posix
output=$(run_script "$work/bin:$work/base" -u DISPLAY)
status=$?
check "no apt-get and no Wine: exit 1, naming what is missing, nothing built" eval \
  '[ "$status" = 1 ] && grep -q "Not on the PATH: wine wineserver python3 Xvfb import c++$" <<<"$output" && [ -z "$(calls cmake)" ]'

# A display number that no X server has: no socket, no lock file.
display=900
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
stand_in apt-get
stand_in dpkg-query 'exit 1'
output=$(run_script "$work/bin:$work/base" DISPLAY=":$display")
status=$?
check "a display that does not answer: exit 1, naming it and the demo's command, nothing built" eval \
  '[ "$status" = 1 ] && grep -q "DISPLAY=:$display cannot be opened.*env -u DISPLAY scripts/run.sh" <<<"$output" &&
    [ -z "$(calls cmake)" ]'
check "run.sh asks for the run set" eval \
  '[ "$(calls apt-get | sed -n "2s/^install -y --no-install-recommends //p" | tr " " "\n" | sort)" = "$run" ]'

checks_summary setup_scripts
