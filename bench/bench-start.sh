#!/usr/bin/env bash
# Prints how soon the driver serves, and its peak resident memory by then,
# for settings files of several shapes, each started five times with the
# simulated MCF (median, min and max of the time from launch to the first
# answer of GET /health):
#   none       no settings file (the baseline)
#   good       the ten lines the control panel writes, in the working folder's .env
#   unusable   100,000 lines without "=" in the configuration file, then DEVICE_PORT
#   nul        100,000 lines holding a NUL in the configuration file
#   growth2k   a 1,000-byte value A, a line Z of 131 ${A}, then 2,000 lines K=$Z
#   growth8k   the same with 8,000 lines
# Usage: bench/bench-start.sh [norvex binary]
#        bench/bench-start.sh --wine build/windows/norvex.exe
#   Without a binary, builds the run preset and measures build/run/norvex.
#   With --wine, the Windows build runs under Wine (WINEPREFIX, else
#   build/wineprefix-bench, whose wineserver is ended at the exit), the
#   configuration file is the prefix's C:\ProgramData one (put back as it was
#   at the exit), and the memory is that of the Wine process running norvex.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source "$root/bench/common.bash"
bench_options "$@"
bench_program

work=$(mktemp -d)
pid=
saved_config=
if [ -n "$wine" ]; then
  start_bench_prefix
  config_dir="$WINEPREFIX/drive_c/ProgramData/kestrum/vantrel/config"
  mkdir -p "$config_dir"
  config="$config_dir/.env"
  if [ -e "$config" ]; then saved_config=$work/saved.env; cp "$config" "$saved_config"; fi
else
  mkdir -p "$work/pd"
  config="$work/pd/kestrum\\vantrel\\config\\.env"
fi
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  wait 2>/dev/null
  rm -f "$config"
  [ -n "$saved_config" ] && cp "$saved_config" "$config"
  [ -n "$wine" ] && [ "$WINEPREFIX" = "$root/build/wineprefix-bench" ] && wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run"

shape() {
  rm -f "$config" "$work/run/.env"
  case $1 in
    none) ;;
    good) printf '%s\n' DRIVER_HOST=127.0.0.1 DRIVER_PORT=38917 DEVICE_PORT= DEVICE_BAUD=115200 DEVICE_VID=03EB \
      DEVICE_PID=6119 DRIVER_MODE=local DRIVER_WSS_URL=wss://cloud.norvex.example/mcf/ws DRIVER_API_KEY= \
      MCF_MOCK=true >"$work/run/.env" ;;
    unusable) { seq -f 'line %g of some text' 1 100000; echo DEVICE_PORT=COM7; } >"$config" ;;
    nul) { seq -f 'NORVEX_X%g=a' 1 100000 | tr a '\0'; echo DEVICE_PORT=COM7; } >"$config" ;;
    growth2k | growth8k)
      local n=2000
      [ "$1" = growth8k ] && n=8000
      {
        printf 'A=%s\n' "$(head -c 1000 /dev/zero | tr '\0' x)"
        printf 'Z='
        for i in $(seq 1 131); do printf '${A}'; done
        echo
        seq -f 'K%g=$Z' 1 "$n"
      } >"$work/run/.env" ;;
  esac
}

printf '%-10s %9s %9s %9s %10s %6s\n' shape median_s min_s max_s peak_rss_kB warns
for s in none good unusable nul growth2k growth8k; do
  shape "$s"
  times=()
  peak=0
  warns=0
  for run in 1 2 3 4 5; do
    port=$(free_port)
    start=$(date +%s.%N)
    (cd "$work/run" && MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$port ProgramData=$work/pd/ \
      run_norvex "$bin" "$wine" --driver-only) >"$work/out.log" 2>&1 &
    pid=$!
    until curl -s -o /dev/null "http://127.0.0.1:$port/health"; do
      kill -0 "$pid" 2>/dev/null || { echo "$s: the driver ended" >&2; cat "$work/out.log" >&2; exit 1; }
      sleep 0.01
    done
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
    m=$(measured_pid "$pid" "$port")
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$m/status" 2>/dev/null || echo 0)
    [ "${hwm:-0}" -gt "$peak" ] && peak=$hwm
    warns=$(grep -c 'WARN.*\[init\]' "$work/out.log" || true)
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
    pid=
  done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  printf '%-10s %9.3f %9.3f %9.3f %10s %6s\n' "$s" "$(echo "$sorted" | sed -n 3p)" "$(echo "$sorted" | head -1)" \
    "$(echo "$sorted" | tail -1)" "$peak" "$warns"
done
