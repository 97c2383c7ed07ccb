#!/usr/bin/env bash
# Prints the instructions the driver executes per GET /health request, and the
# heap allocations it makes per request, counted by callgrind, with one worker thread and 64 keep-alive clients: a figure that
# does not depend on the machine's load, unlike bench-http.sh's rates.
# The driver runs with the simulated MCF and its log at "info" (one line per
# request, written to a file, as in bench-http.sh). After a warm-up on the same
# 64 connections the counters are zeroed, a fixed number of requests is sent,
# and the counters are dumped: start-up, connection set-up and shut-down are
# left out.
# Requests go in rounds, one per connection: the driver is stopped (SIGSTOP)
# while the round is written and resumed once all of it waits, then the round's
# 64 answers are read. Under callgrind the driver is many times slower than
# the client, so a request sent freely would, by chance, often be waiting
# already when its connection reads the next one, which skips a poll: the count
# would follow the machine's load (some 3 % from run to run). With rounds, the
# driver finds the 64 requests at once and each connection's next read finds
# nothing, as when the native driver is busy with 64 clients.
# Allocations are read from the same dump: callgrind records, for each call
# site, the number of calls into each function ("calls=" lines under the
# callee's "cfn=" line). The count is the calls into the C heap's entry points
# (malloc, calloc, realloc, aligned_alloc, memalign, posix_memalign), whoever
# made them: operator new takes its memory from malloc, so it is counted there,
# once (counting operator new as well would count each C++ allocation twice).
# As the counters are zeroed after the warm-up, this is the steady state of
# keep-alive connections, without start-up or first-use allocations.
# Usage: bench/bench-health-instructions.sh [norvex binary] [requests, default 19200,
#        rounded up to a multiple of 64]
#   Without a binary, builds the linux preset and measures build/linux/norvex.
#   KEEP_DUMP=file keeps the measured phase's callgrind dump there, for
#   callgrind_annotate.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=${1:-}
requests=${2:-19200}
conns=64
requests=$(( (requests + conns - 1) / conns * conns ))
warmup=$((conns * 50))

for tool in valgrind callgrind_control python3 taskset curl; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install valgrind)" >&2; exit 1; }
done

if [ -z "$bin" ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target norvex >/dev/null
  bin=$root/build/linux/norvex
fi
bin=$(realpath "$bin")
[ -x "$bin" ] || { echo "not an executable: $bin" >&2; exit 1; }

# The driver gets CPU 0 alone: it starts one worker per CPU it may run on, so
# this is the one-worker figure. The client runs on the other CPUs.
cores=$(nproc)
client_cpus="1-$((cores - 1))"
[ "$cores" -ge 2 ] || client_cpus=0

work=$(mktemp -d)
driver=
cleanup() {
  if [ -n "$driver" ]; then kill -CONT "$driver" 2>/dev/null || true; kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
MCF_MOCK=1 NO_COLOR=1 NORVEX_LOG=info DRIVER_PORT=$port taskset -c 0 \
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" --compress-strings=no \
  "$bin" --driver-only >"$work/driver.log" 2>"$work/valgrind.log" &
driver=$!
# Start-up under callgrind takes some seconds.
for _ in $(seq 600); do
  curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
  kill -0 "$driver" 2>/dev/null || { echo "the driver ended:" >&2; cat "$work/driver.log" "$work/valgrind.log" >&2; exit 1; }
  sleep 0.1
done
threads=$(find "/proc/$driver/task" -mindepth 1 -maxdepth 1 | wc -l)

# A fixed count rather than a fixed time: every run executes the same requests.
# Counters are zeroed after the warm-up and dumped after the last answer.
taskset -c "$client_cpus" python3 - "$port" "$conns" "$warmup" "$requests" "$driver" <<'PY'
import asyncio, os, signal, subprocess, sys, time

port, conns, warmup, requests, pid = (int(a) for a in sys.argv[1:])
request = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"

def stopped():
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] not in ("T", "t"):
                return False
    return True

async def answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    if head.split(b" ", 2)[1] != b"200":
        raise SystemExit(f"unexpected answer: {head!r}")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    await reader.readexactly(length)

async def rounds(streams, total):
    for _ in range(total // len(streams)):
        os.kill(pid, signal.SIGSTOP)
        try:
            while not stopped():
                time.sleep(0.0001)
            for _, writer in streams:
                writer.write(request)
        finally:
            os.kill(pid, signal.SIGCONT)
        await asyncio.gather(*(answer(reader) for reader, _ in streams))

def control(option):
    out = subprocess.run(["callgrind_control", option, str(pid)], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"callgrind_control {option}: {out.stdout}{out.stderr}")

async def main():
    streams = [await asyncio.open_connection("127.0.0.1", port) for _ in range(conns)]
    await rounds(streams, warmup)
    control("-z")
    await rounds(streams, requests)
    control("-d")
    for _, writer in streams:
        writer.close()

asyncio.run(main())
PY

dumps=("$work"/callgrind.out.*)
dump=${dumps[0]}
[ -f "$dump" ] || { echo "callgrind wrote no dump" >&2; cat "$work/valgrind.log" >&2; exit 1; }
[ -z "${KEEP_DUMP:-}" ] || cp "$dump" "$KEEP_DUMP"
ir=$(awk '/^(summary|totals):/ {print $2; exit}' "$dump")
lines=$(grep -c 'GET /health' "$work/driver.log" || true)
echo "== GET /health under callgrind: 1 worker ($threads threads in all), $conns keep-alive connections"
echo "binary: $bin"
echo "measured: $requests requests after $warmup of warm-up (log lines for /health in all: $lines)"
python3 -c "import sys; ir, n = int(sys.argv[1]), int(sys.argv[2]); print(f'instructions: {ir} in all, {ir / n:.0f} per request')" "$ir" "$requests"
python3 - "$dump" "$requests" <<'PY'
import sys

heap_entries = {"malloc", "calloc", "realloc", "aligned_alloc", "memalign", "posix_memalign"}
names = {}  # "(id)" -> name, should the dump compress its names after all


def function(text):
    text = text.strip()
    if text.startswith("("):
        key, _, name = text.partition(")")
        if name.strip():
            names[key] = name.strip()
        text = names.get(key, text)
    return text.split("'")[0]  # "f'2" is f called within itself


callee = None
allocations = 0
with open(sys.argv[1], errors="replace") as dump:
    for line in dump:
        if line.startswith("fn="):
            function(line[3:])
        elif line.startswith("cfn="):
            callee = function(line[4:])
        elif line.startswith("calls=") and callee in heap_entries:
            allocations += int(line[6:].split()[0])
n = int(sys.argv[2])
print(f"allocations: {allocations} in all, {allocations / n:.1f} per request (calls into malloc and its kin)")
PY
