#!/usr/bin/env bash
# Prints what a held request head costs the driver in resident memory: N
# connections each send a POST /bill head of just under 64 KiB (the most a head
# may hold; Content-Length: 1000) and keep the connection open without the
# body. Three shapes of head, each on a freshly started driver with the
# simulated MCF:
#   long     one long field (X-Pad: aaaa...)
#   tiny     ~16,000 empty fields (a:)
#   hundred  100 fields whose values fill the 64 KiB
# Per shape: the driver's RSS after a warm-up certification, with all N heads
# held (once it has settled), (held - before) / N, and after the N clients
# have closed; and how many connections were still held without an answer,
# answered 431, or got anything else. A figure marked '~' had not settled
# within 60 s.
# Usage: bench/bench-held-heads.sh [norvex binary] [connections, default 500]
#        bench/bench-held-heads.sh --wine build/windows/norvex.exe [connections]
#   Without a binary, builds the run preset and measures build/run/norvex.
#   With --wine, the Windows build runs under Wine (WINEPREFIX, else
#   build/wineprefix-bench, whose wineserver is ended at the exit) and the
#   figures are those of the Wine process that runs norvex.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source "$root/bench/common.bash"
bench_options "$@"
connections=${bench_args[0]:-500}

for tool in python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

bench_program

# One descriptor per held connection on both sides (and in the wineserver,
# which inherits this limit when it is started here), plus some to spare.
want=$((connections + 256))
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt "$want" ]; then
  ulimit -n "$want" 2>/dev/null || { echo "ulimit -n $want refused (hard limit $(ulimit -Hn)): use fewer connections" >&2; exit 1; }
fi

if [ -n "$wine" ]; then
  command -v wine >/dev/null || { echo "missing: wine" >&2; exit 1; }
  start_bench_prefix
fi

work=$(mktemp -d)
driver=
stop_driver() {
  if [ -n "$driver" ]; then kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true; fi
  driver=
}
cleanup() {
  stop_driver
  [ -z "$wine" ] || wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_driver() {
  port=$(free_port)
  if [ -n "$wine" ]; then
    (cd "$work" && MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$port exec "$root/scripts/wine-run" "$bin" --driver-only) \
      </dev/null >"$work/driver.log" 2>&1 &
  else
    (cd "$work" && MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$port exec "$bin" --driver-only) \
      </dev/null >"$work/driver.log" 2>&1 &
  fi
  driver=$!
  for _ in $(seq 300); do
    curl -s -o /dev/null "http://127.0.0.1:$port/health" && return
    kill -0 "$driver" 2>/dev/null || break
    sleep 0.1
  done
  echo "the driver did not answer:" >&2
  cat "$work/driver.log" >&2
  exit 1
}

echo "== held request heads: $connections connections per shape, each a POST /bill head of just under 64 KiB without its body"
echo "binary: $bin${wine:+ (under Wine, prefix $WINEPREFIX)}"
printf '%-8s %6s %6s  %5s %5s  %10s %11s %13s %10s\n' shape fields bytes held 431 "RSS before" "RSS held" "per conn" "RSS after"
for shape in long tiny hundred; do
  start_driver
  pid=$(measured_pid "$driver" "$port")
  [ -n "$pid" ] || { echo "no process runs norvex.exe on port $port" >&2; exit 1; }
  python3 "$root/bench/held_heads.py" "$port" "$pid" "$shape" "$connections" "$root/examples/invoice.json"
  stop_driver
done
