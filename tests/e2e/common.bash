# Shared by the whole-program scripts: starting norvex natively or under Wine,
# a free port, and waiting for the HTTP API. Sourced, not run.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

fail() { echo "FAIL: $*" >&2; [ -n "${log:-}" ] && [ -f "$log" ] && { echo "--- program output"; cat "$log"; } >&2; exit 1; }

# A test that cannot run on this target ends with the code that
# tests/CMakeLists.txt gives ctest as SKIP_RETURN_CODE, so it counts as skipped.
skip() { echo "skipped: $*"; exit 77; }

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
