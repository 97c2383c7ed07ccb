# Shared by the whole-program scripts: starting norvex natively or under Wine,
# a free port, and waiting for the HTTP API. Sourced, not run.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

fail() { echo "FAIL: $*" >&2; [ -n "${log:-}" ] && [ -f "$log" ] && { echo "--- program output"; cat "$log"; } >&2; exit 1; }

# A test that cannot run on this target ends with the code that
# tests/CMakeLists.txt gives ctest as SKIP_RETURN_CODE, so it counts as skipped.
skip() { echo "skipped: $*"; exit 77; }

# wine_norvex_pid <port>: the process running norvex.exe under Wine that has
# DRIVER_PORT=<port> in its environment (other Wine programs may run beside it).
wine_norvex_pid() {
  local pid
  for pid in $(pgrep -f norvex.exe); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null | xargs -r basename)" != bash ] || continue
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "DRIVER_PORT=$1"; then
      echo "$pid"
      return
    fi
  done
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# run_norvex <binary> <windows?> args...: becomes the program (exec); call it
# in a subshell or in the background.
run_norvex() {
  local bin=$1 windows=$2
  shift 2
  if [ "$windows" = 1 ]; then
    exec "$root/scripts/wine-run" "$bin" "$@"
  else
    exec "$bin" "$@"
  fi
}

# wait_http <url> <seconds>: true once the URL answers.
wait_http() {
  local url=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    curl -s -o /dev/null "$url" && return 0
    sleep 0.1
  done
  return 1
}

# run_on_fake_mcf <binary> <windows?> <COM number>: runs the script read from
# standard input under the fake MCF on a pseudo-terminal (under Wine mapped as
# COM<number>), which sets DEVICE_PORT. The script runs in a fresh folder,
# E2E_WORK, and finds E2E_BIN, E2E_WINDOWS, E2E_ROOT and E2E_PORT (a free
# port for the driver).
run_on_fake_mcf() {
  local fake=$root/tests/tools/fake_mcf.py
  [ -f "$fake" ] || fail "the fake MCF tool $fake is missing"
  local work
  work=$(mktemp -d)
  trap "rm -rf '$work'" EXIT
  cd "$work"
  export E2E_BIN=$1 E2E_WINDOWS=$2 E2E_ROOT=$root E2E_WORK=$work E2E_PORT=$(free_port)
  cat >"$work/inner.sh"
  if [ "$2" = 1 ]; then
    python3 "$fake" --wine-com "$3" --wine-prefix "$root/build/wineprefix" -- bash "$work/inner.sh"
  else
    python3 "$fake" -- bash "$work/inner.sh"
  fi
}

# start_driver_on_fake_mcf: in a script run by run_on_fake_mcf, starts the
# foreground driver on E2E_PORT with the fake device (its output in $log, its
# address in $base) and returns once it answers.
start_driver_on_fake_mcf() {
  log=$E2E_WORK/out.log
  base=http://127.0.0.1:$E2E_PORT
  unset MCF_MOCK
  NO_COLOR=1 DRIVER_PORT=$E2E_PORT run_norvex "$E2E_BIN" "$E2E_WINDOWS" --driver-only >"$log" 2>&1 &
  pid=$!
  trap 'kill $pid 2>/dev/null; wait 2>/dev/null' EXIT
  wait_http "$base/health" 60 || fail "the driver did not answer"
}
