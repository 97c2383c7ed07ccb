#!/usr/bin/env bash
# The foreground driver with the simulated MCF: start-up lines, the four GET
# endpoints and two certifications whose counters advance.
set -u
bin=$(realpath "$1")
windows=${2:-}
source "$(dirname "$0")/common.bash"

work=$(mktemp -d)
log=$work/out.log
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"  # no stray .env from the repository

port=$(free_port)
base=http://127.0.0.1:$port
MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$port DRIVER_HOST=127.0.0.1 run_norvex "$bin" "$windows" --driver-only >"$log" 2>&1 &
pid=$!
wait_http "$base/health" 60 || fail "the driver did not answer on $base"

for line in \
  "Starting driver in interactive mode" \
  "  Norvex Driver  v1.0.0" \
  "[init] MCF VID:PID = 03EB:6119 (détection auto)" \
  "[init] MCF_MOCK actif — communications série simulées" \
  "[server] Driver MCF démarré → $base" \
  "[server] Endpoints :" \
  "  GET  $base/health" \
  "  POST $base/bill           — créer une facture"; do
  grep -qF -- "$line" "$log" || fail "missing start-up line: $line"
done
grep -qF "═══════════════════════════════════════════════" "$log" || fail "missing banner rule"
# Good settings: no warning about them beside the simulated MCF's.
stray=$(grep -F " WARN " "$log" | grep -vF "[init] MCF_MOCK actif")
[ -z "$stray" ] || fail "warnings with good settings: $stray"

get() { curl -s -o "$work/body" -w '%{http_code}' "$base$1"; }

[ "$(get /health)" = 200 ] || fail "/health status"
python3 - "$work/body" <<'PY' || fail "/health body: $(cat "$work/body")"
import json, re, sys
raw = open(sys.argv[1], encoding="utf-8").read()
d = json.loads(raw)
assert list(d) == ["device", "mock", "status", "timestamp", "version"], d
assert d["device"] == {"pid": "6119", "vid": "03EB"} and d["mock"] is True and d["status"] == "ok" and d["version"] == "1.0.0"
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", d["timestamp"]), d["timestamp"]
assert " " not in raw
PY

[ "$(get /check)" = 200 ] || fail "/check status"
[ "$(cat "$work/body")" = '{"status":"Ready"}' ] || fail "/check body: $(cat "$work/body")"

[ "$(get /info)" = 200 ] || fail "/info status: $(cat "$work/body")"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert "mid" in d and all(isinstance(v,str) for v in d.values()), d' "$work/body" \
  || fail "/info body: $(cat "$work/body")"

[ "$(get /ports)" = 200 ] || fail "/ports status: $(cat "$work/body")"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert list(d)==["available","configured","detected","target_pid","target_vid"] and d["target_vid"]=="03EB", d' "$work/body" \
  || fail "/ports body: $(cat "$work/body")"

counters=()
for i in 1 2; do
  status=$(curl -s -o "$work/bill$i" -w '%{http_code}' -H 'Content-Type: application/json' \
    --data-binary @"$root/examples/invoice.json" "$base/bill")
  [ "$status" = 200 ] || fail "POST /bill status $status: $(cat "$work/bill$i")"
  counters+=("$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["total_counter"])' "$work/bill$i")")
done
python3 - "${counters[@]}" <<'PY' || fail "counters did not advance: ${counters[*]}"
import re, sys
a, b = sys.argv[1:3]
na, nb = [int(re.sub(r"\D", "", x) or 0) for x in (a, b)]
assert a != b and nb > na, (a, b)
PY

status=$(curl -s -o "$work/body" -w '%{http_code}' -H 'Content-Type: application/json' -d '{"isf":"A","invoice_number":"1","products":[],"payments":[]}' "$base/bill")
[ "$status" = 400 ] || fail "validation status $status"
grep -qF '"code":"VALIDATION_ERROR"' "$work/body" || fail "validation body: $(cat "$work/body")"

# A path byte that is not UTF-8 is logged escaped: the log stays UTF-8.
python3 - "$port" <<'PY' || fail "no 404 for a path that is not UTF-8"
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /hea\xa8lth HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
assert s.recv(100).startswith(b"HTTP/1.1 404 ")
PY

# The request lines may be written after the answers went out: wait for them.
request_lines() {
  grep -qF "[http] GET /health → 200 (" "$log" && grep -qF "[http] POST /bill → 200 (" "$log" &&
    grep -qF '[http] GET /hea\xa8lth → 404 (' "$log"
}
for _ in $(seq 300); do request_lines && break; sleep 0.1; done

# A client that leaves while its bill of 150 lines is being certified (about
# 1.5 s on the simulated MCF): no request line for it. The same bill for a
# client that waits takes as long and starts later, so when its line is
# there, the abandoned one's would be too.
before=$(grep -cF "[http] POST /bill → " "$log")
python3 - "$port" <<'PY' || fail "the bill of a client that stays was not answered"
import json, socket, sys, time
port = int(sys.argv[1])
lines = [{"label": f"Article {i}", "tax": "A", "price": 100, "quantity": 1} for i in range(150)]
body = json.dumps({"isf": "A", "invoice_number": "F-150", "products": lines,
                   "payments": [{"mode": "V", "amount": 15000}]}).encode()
request = (b"POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n"
           b"Content-Length: %d\r\n\r\n" % len(body)) + body
leaving = socket.create_connection(("127.0.0.1", port))
leaving.sendall(request)
time.sleep(0.15)
leaving.close()
staying = socket.create_connection(("127.0.0.1", port))
staying.sendall(request)
answer = b""
while chunk := staying.recv(65536):
    answer += chunk
assert answer.startswith(b"HTTP/1.1 200 OK\r\n"), answer[:300]
PY
bill_lines() { echo $(($(grep -cF "[http] POST /bill → " "$log") - before)); }
for _ in $(seq 300); do [ "$(bill_lines)" -ge 1 ] && break; sleep 0.1; done
# A second line would come at the latest as the staying bill's: give the log
# a moment to show one, which must not come.
sleep 0.5
[ "$(bill_lines)" = 1 ] || fail "$(bill_lines) request lines for one answered bill and one abandoned"

grep -qF "[http] GET /health → 200 (" "$log" || fail "no request line for /health"
grep -qF "[http] POST /bill → 200 (" "$log" || fail "no request line for /bill"
grep -qF '[http] GET /hea\xa8lth → 404 (' "$log" || fail "no escaped request line for a path that is not UTF-8"
python3 -c 'import sys; open(sys.argv[1], "rb").read().decode("utf-8")' "$log" || fail "the log is not UTF-8"
echo "ok"
