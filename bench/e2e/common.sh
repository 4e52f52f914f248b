# Sourced by the end-to-end benchmarks: the windows build's programs, the
# desktop helpers, and the files they drop (real data, read once so that
# they sit in the page cache).
#   bench_setup [BUILD_DIR]     BUILD_DIR defaults to build/windows
#   bench_file NAME SIZE        a file of SIZE random bytes (e.g. 1K, 1G), made once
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
  mkdir -p "$bench_out/files"
}

bench_file() {
  local path=$bench_out/files/$1
  if [ ! -f "$path" ] || [ "$(stat -c %s "$path")" -ne "$(numfmt --from=iec "$2")" ]; then
    head -c "$2" /dev/urandom >"$path.new" && mv "$path.new" "$path"
  fi
  cat "$path" >/dev/null
  echo "$path"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
