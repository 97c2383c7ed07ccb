# Shared by the benchmark scripts that measure the whole program, natively or
# under Wine: their options, the program, the Wine prefix and the process
# whose figures count. Sourced, not run, with `root` set to the repository.
source "$root/tests/e2e/common.bash"

# bench_options "$@": sets `wine` (1 for a leading --wine), `bin` (the program
# given, or empty) and `bench_args` (the arguments after it).
bench_options() {
  wine=
  if [ "${1:-}" = --wine ]; then
    wine=1
    shift
    [ -n "${1:-}" ] || { echo "--wine needs the path of norvex.exe" >&2; exit 1; }
  fi
  bin=${1:-}
  [ $# -eq 0 ] || shift
  bench_args=("$@")
}

# bench_program: `bin` as an absolute path; without one, the run preset's
# norvex, built now.
bench_program() {
  if [ -z "$bin" ]; then
    cmake --preset run >/dev/null
    cmake --build --preset run --target norvex >/dev/null
    bin=$root/build/run/norvex
  fi
  bin=$(realpath "$bin")
  [ -f "$bin" ] || { echo "no such program: $bin" >&2; exit 1; }
}

# start_bench_prefix: the Wine prefix (WINEPREFIX, else build/wineprefix-bench),
# started once with its output discarded.
start_bench_prefix() {
  export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix-bench} WINEARCH=win64 WINEDEBUG=-all
  "$root/scripts/wine-run" cmd /c exit </dev/null >/dev/null 2>&1
}

# measured_pid <pid> <port>: the process whose figures count: the driver
# <pid> itself, or under Wine the process running norvex.exe on <port>.
measured_pid() {
  if [ -z "$wine" ]; then echo "$1"; return; fi
  wine_norvex_pid "$2"
}
