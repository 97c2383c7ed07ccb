#!/usr/bin/env bash
# Clients that give up at the last moment: each connection sends GET /check
# (or POST /bill of examples/invoice.json), waits a delay swept around the
# simulated MCF's time, half-closes its sending side and reads to the end.
# Prints how the connections ended (answered then closed, closed unanswered,
# answered and left open) and the driver's descriptors and CLOSE-WAIT sockets
# before and after: a connection the driver never closes shows in both.
# Usage: bench/bench-half-close.sh [path to norvex, default: build of preset run]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=${1:-}
if [ -z "$bin" ]; then
  cmake --preset run >/dev/null
  cmake --build --preset run >/dev/null
  bin=$root/build/run/norvex
fi
command -v ss >/dev/null || { echo "missing: ss (apt-get install iproute2)" >&2; exit 1; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
log=$(mktemp)
MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$port "$bin" --driver-only >"$log" 2>&1 &
driver=$!
trap 'kill $driver 2>/dev/null || true; wait 2>/dev/null || true; rm -f "$log"' EXIT

python3 - "$port" "$driver" "$root/examples/invoice.json" <<'PY'
import asyncio, os, subprocess, sys, time

port, pid, invoice = int(sys.argv[1]), int(sys.argv[2]), open(sys.argv[3], "rb").read()
CHECK = b"GET /check HTTP/1.1\r\nHost: x\r\n\r\n"
HEALTH = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
BILL = (b"POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
        + str(len(invoice)).encode() + b"\r\n\r\n" + invoice)

def descriptors():
    return len(os.listdir(f"/proc/{pid}/fd"))

def close_wait():
    out = subprocess.run(["ss", "-Htn", "state", "close-wait", f"sport = :{port}"],
                         capture_output=True, text=True).stdout
    return len([l for l in out.splitlines() if l.strip()])

async def wait_ready():
    for _ in range(500):
        try:
            r, w = await asyncio.open_connection("127.0.0.1", port)
            w.close()
            return
        except OSError:
            await asyncio.sleep(0.01)
    raise SystemExit("the driver did not start")

async def one(request, delay):
    r, w = await asyncio.open_connection("127.0.0.1", port)
    w.write(request)
    await w.drain()
    await asyncio.sleep(delay)
    w.write_eof()
    got = b""
    try:
        while True:
            chunk = await asyncio.wait_for(r.read(65536), 5)
            if not chunk:
                break
            got += chunk
        ended = "answered, closed" if got else "closed unanswered"
    except asyncio.TimeoutError:
        ended = "ANSWERED, LEFT OPEN" if got else "UNANSWERED, LEFT OPEN"
    w.close()
    return ended

async def sweep(name, request, low_ms, high_ms, count, parallel=50):
    tally = {}
    delays = [(low_ms + (high_ms - low_ms) * i / (count - 1)) / 1000 for i in range(count)]
    for start in range(0, count, parallel):
        ends = await asyncio.gather(*(one(request, d) for d in delays[start:start + parallel]))
        for e in ends:
            tally[e] = tally.get(e, 0) + 1
    print(f"{name:<28} {count} connections, delays {low_ms}-{high_ms} ms: "
          + ", ".join(f"{k} {v}" for k, v in sorted(tally.items())))

async def main():
    await wait_ready()
    await asyncio.sleep(0.5)
    before = descriptors()
    print(f"driver descriptors before: {before}")
    await sweep("GET /check", CHECK, 7, 14, 1500)
    await sweep("GET /check + GET /health", CHECK + HEALTH, 7, 14, 1600)
    await sweep("POST /bill", BILL, 60, 110, 400, parallel=20)
    await asyncio.sleep(2)
    print(f"driver descriptors after: {descriptors()} (before {before}); CLOSE-WAIT sockets: {close_wait()}")

asyncio.run(main())
PY
