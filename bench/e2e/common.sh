# Sourced by the end-to-end benchmarks: the windows build's programs, the
# desktop helpers, and the files they drop (real data, read once so that
# they sit in the page cache).
#   bench_setup [BUILD_DIR]     BUILD_DIR defaults to build/windows
#   bench_file NAME SIZE        a file of SIZE random bytes (e.g. 1K, 1G)
# The files and the figures' scratch files are removed at the end of the
# run; what stays, in BUILD_DIR/bench-e2e/, is dropsum.log, Dropsum's
# standard error (Wine's log of any fault in the program).
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../scripts/desktop.sh
. "$bench_root/scripts/desktop.sh"

bench_setup() {
  build=$(cd "${1:-$bench_root/build/windows}" && pwd)
  for program in dropsum.exe digest-text.exe; do
    [ -f "$build/$program" ] || { echo "missing $build/$program: build the windows preset first" >&2; exit 1; }
  done
  bench_out=$build/bench-e2e
  desktop_setup "$build/wineprefix" "$build/tests/e2e/window-probe.exe" "$build/tests/e2e/x11-user/x11-user" \
    "$bench_out" || exit 1
  trap bench_cleanup EXIT
  mkdir -p "$bench_out/files"
}

# Dropsum first (it may still read a file), then what the run made.
bench_cleanup() {
  desktop_cleanup
  find "$bench_out" -mindepth 1 -maxdepth 1 ! -name dropsum.log -exec rm -rf {} +
}

bench_file() {
  local path=$bench_out/files/$1
  head -c "$2" /dev/urandom >"$path"
  cat "$path" >/dev/null
  echo "$path"
}

# shellcheck source=../stats.sh
. "$bench_root/bench/stats.sh"
