#!/usr/bin/env bash
# Runs the Windows driver under Wine with a wineserver of few file
# descriptors (1024 by default, where the server runs out of handles after a
# few hundred connections), holds many connections for 30 s, lets them go,
# then prints the accept errors logged and whether /health is answered.
# Whether the shortage comes within the 30 s depends on Wine's timing (about
# two runs in three here): run it again when it prints no accept error.
#
#   bench/wine-handle-limit.sh build/windows/norvex.exe [connections] [descriptors]
#
# A prefix of its own (build/wineprefix-handles): its wineserver is restarted
# with the lower limit, which would disturb whatever else runs in a prefix.
set -u
bin=$(realpath "$1")
connections=${2:-1500}
descriptors=${3:-1024}
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=$root/build/wineprefix-handles WINEARCH=win64 WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/.ready" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
  touch "$WINEPREFIX/.ready"
fi
wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
(ulimit -n "$descriptors"; wineserver -p; wineboot) </dev/null >/dev/null 2>&1
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; wineserver -k 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
(cd "$work" && ulimit -n "$descriptors" && MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$port exec wine "$bin" --driver-only) \
  </dev/null >"$work/out.log" 2>&1 &
pid=$!
for _ in $(seq 300); do curl -s -o /dev/null "http://127.0.0.1:$port/health" && break; sleep 0.1; done

python3 - "$port" "$connections" <<'PY'
import socket, sys, time
port, n = int(sys.argv[1]), int(sys.argv[2])
held = []
for _ in range(n):
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    held.append(s)
time.sleep(1)
for s in held:  # an unfinished request: each connection stays open on the server
    try:
        s.send(b"GET /health HTTP/1.1\r\n")
    except OSError:
        pass
time.sleep(30)
for s in held:
    s.close()
PY
sleep 5
start=$(date +%s.%N)
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$port/health")
took=$(echo "$(date +%s.%N) - $start" | bc)
echo "accept errors logged: $(grep -c 'accept error' "$work/out.log") ($(grep -m1 -o 'accept error: .*' "$work/out.log"))"
echo "5 s after the $connections clients left: /health -> ${code} in ${took} s;" \
  "listen queue $(ss -ltn "sport = :$port" | awk 'NR==2{print $2"/"$3}'), CLOSE-WAIT $(ss -tan state close-wait "sport = :$port" | tail -n +2 | wc -l)"
