#!/usr/bin/env bash
# The foreground driver in cloud mode against a stand-in platform: the bearer
# header, CHECK/INFO/PORTS/BILL answered byte for byte with the simulated MCF,
# WebSocket pings, a dropped connection retried after 1 s, a close frame
# taken as a clean end (plain ws). A platform that sends a frame the driver
# refuses and then stays silent with TCP open: the driver logs the link as
# lost, closes it and connects again after its first back-off. Then a wss platform whose certificate
# chains to a test root: the program trusts only the roots built into it, so
# it refuses the platform before sending anything, even with OpenSSL's
# SSL_CERT_FILE and SSL_CERT_DIR naming the test root, or, under Wine, with
# the test root in the prefix's ROOT certificate store.
set -u
bin=$(realpath "$1")
windows=${2:-}
source "$(dirname "$0")/common.bash"
platform="$root/tests/tools/cloud_platform.py"

work=$(mktemp -d)
log=
pids=()
root_key=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "$root_key" ] && "$root/scripts/wine-run" reg delete "$root_key" /f </dev/null >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"  # no stray .env from the repository

make_pki() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Norvex Test Root" \
    -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null || return 1
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout server.key -out server.csr 2>/dev/null || return 1
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >ext.cnf
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf \
    -out server.pem 2>/dev/null
}

# run_case <name> <scheme> [env assignments...]: one driver against one platform.
run_case() {
  local name=$1 scheme=$2
  shift 2
  local dir=$work/$name
  mkdir -p "$dir"
  log=$dir/out.log
  local tls=()
  [ "$scheme" = wss ] && tls=(--cert "$work/server.pem" --key "$work/server.key")
  python3 "$platform" --port-file "$dir/port" --report "$dir/report.json" "${tls[@]}" &
  local server=$!
  pids+=("$server")
  for _ in $(seq 100); do [ -f "$dir/port" ] && break; sleep 0.1; done
  [ -f "$dir/port" ] || fail "$name: the platform did not start"
  local port http
  port=$(cat "$dir/port")
  http=$(free_port)
  env "$@" DRIVER_MODE=cloud DRIVER_WSS_URL="$scheme://127.0.0.1:$port/mcf/ws?site=1" DRIVER_API_KEY="nvx-test-key" \
    MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT="$http" bash -c "source '$here/common.bash'; run_norvex '$bin' '$windows' --driver-only" \
    >"$log" 2>&1 &
  local driver=$!
  pids+=("$driver")
  for _ in $(seq 600); do [ -f "$dir/report.json" ] && break; sleep 0.1; done
  kill "$driver" 2>/dev/null
  [ -f "$dir/report.json" ] || fail "$name: the platform saw no complete run"
  python3 - "$dir/report.json" "$port" <<'PY' || fail "$name: $(cat "$dir/report.json")"
import json, re, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
port = sys.argv[2]
assert r["faults"] == [], r["faults"]
assert len(r["requests"]) == 3
for req in r["requests"]:
    lines = req.split("\r\n")
    assert lines[0] == "GET /mcf/ws?site=1 HTTP/1.1", lines
    assert lines[1] == "Host: 127.0.0.1:" + port, lines
    assert lines[2:5] == ["Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13"], lines
    assert re.fullmatch(r"Sec-WebSocket-Key: [A-Za-z0-9+/]{22}==", lines[5]), lines
    assert lines[6:] == ["authorization: Bearer nvx-test-key"], lines
assert len(set(req.split("\r\n")[5] for req in r["requests"])) == 3, "a fresh key per attempt"
rep = r["replies"]
assert rep["CHECK"] == '{"data":{"status":"Ready"},"status":"success","type":"CHECK_RESULT"}', rep["CHECK"]
def compact(obj, sort):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False, sort_keys=sort)
info = json.loads(rep["INFO"])
assert compact(info, True) == rep["INFO"] and info["status"] == "success" and info["type"] == "INFO_RESULT"
assert len(info["data"]) == 35 and all(isinstance(v, str) for v in info["data"].values())
ports = json.loads(rep["PORTS"])
assert compact(ports, True) == rep["PORTS"] and ports["type"] == "PORTS_RESULT" and ports["status"] == "success"
assert list(ports["data"]) == ["available", "configured", "detected", "target_pid", "target_vid"]
assert ports["data"]["configured"] is None and ports["data"]["target_vid"] == "03EB"
bill = json.loads(rep["BILL"])
assert compact(bill, False) == rep["BILL"], rep["BILL"]
assert list(bill) == ["type", "invoiceId", "status", "data"] and bill["invoiceId"] == 'F-1 "q"', bill
assert list(bill["data"]) == ["qr_code", "security_code", "nim", "ifu", "invoice_number", "datetime",
                              "bill_counter", "total_counter", "bill_type", "mcf_reference"], bill
assert r["pongs"] == ["ping-1"], r["pongs"]
assert r.get("close_answer") == 8, "the close frame is answered"
assert all(0.9 <= g < 5 for g in r["gaps"]), r["gaps"]
PY
  for line in \
    "[wss] Mode cloud activé — connexion vers $scheme://127.0.0.1:$port/mcf/ws?site=1" \
    "[wss] Connexion à $scheme://127.0.0.1:$port/mcf/ws?site=1…" \
    "[wss] Connecté au cloud QVB ✓" \
    "[wss] CHECK reçu" "[wss] INFO reçu" "[wss] PORTS reçu" "[wss] BILL reçu — invoiceId: F-1 \"q\"" \
    "[wss] CERTIFIED F-1 \"q\" — DGI# " \
    "[wss] Connexion perdue : Erreur lecture WebSocket : " "Reconnexion dans 1s… (tentative 1)" \
    "[wss] Connexion fermée. Reconnexion dans 1s…"; do
    grep -qF -- "$line" "$log" || fail "$name: missing line: $line"
  done
  grep -q "nvx-test-key" "$log" && fail "$name: the key was logged"
  return 0
}

run_case plain ws

dir=$work/refused
mkdir -p "$dir"
log=$dir/out.log
python3 "$platform" --port-file "$dir/port" --report "$dir/report.json" --refused &
pids+=($!)
for _ in $(seq 100); do [ -f "$dir/port" ] && break; sleep 0.1; done
[ -f "$dir/port" ] || fail "refused frames: the platform did not start"
port=$(cat "$dir/port")
DRIVER_MODE=cloud DRIVER_WSS_URL="ws://127.0.0.1:$port/" DRIVER_API_KEY=k MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$(free_port) \
  bash -c "source '$here/common.bash'; run_norvex '$bin' '$windows' --driver-only" >"$log" 2>&1 &
pids+=($!)
# Each silence is held up to 30 s: a driver that waits for the platform fails
# rather than hangs.
for _ in $(seq 1800); do [ -f "$dir/report.json" ] && break; sleep 0.1; done
[ -f "$dir/report.json" ] || fail "refused frames: the platform saw no complete run"
python3 - "$dir/report.json" <<'PY' || fail "refused frames: $(cat "$dir/report.json")"
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
assert r["faults"] == [], r["faults"]
closed = r["closed_after"]
assert list(closed) == ["masked", "not UTF-8", "reserved bit", "unknown opcode"], closed
assert all(t is not None and t < 5 for t in closed.values()), "the driver held the silent connection: %s" % closed
# Every connection follows the one before within the first back-off (1 s).
assert len(r["gaps"]) == 8 and all(0.9 <= g < 5 for g in r["gaps"]), r["gaps"]
PY
for reason in "was masked" "payload was not valid utf8" "contained illegal reserved bits" \
  "contained an illegal opcode"; do
  line="[wss] Connexion perdue : Erreur lecture WebSocket : The WebSocket frame $reason. Reconnexion dans 1s… (tentative 1)"
  grep -qF -- "$line" "$log" || fail "refused frames: missing line: $line"
done

command -v openssl >/dev/null || fail "openssl is needed to make the test root"
make_pki || fail "cannot make the test root"
# The test root where the system would look for roots: OpenSSL's file and
# folder natively, the prefix's ROOT certificate store under Wine.
mkdir certs && cp ca.pem certs/ && ln -s ca.pem "certs/$(openssl x509 -hash -noout -in ca.pem).0"
if [ "$windows" = 1 ]; then
  le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
  der=$(openssl x509 -in ca.pem -outform DER | od -An -v -tx1 | tr -d ' \n')
  sha1=$(openssl x509 -in ca.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
  root_key="HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$sha1"
  # A serialized certificate: property 32 (the encoded certificate), 1, its length, its bytes.
  "$root/scripts/wine-run" reg add "$root_key" /v Blob /t REG_BINARY /d "$(le32 32)$(le32 1)$(le32 $((${#der} / 2)))$der" /f \
    </dev/null >/dev/null 2>&1 || fail "cannot add the test root to the Wine prefix's ROOT store"
fi
dir=$work/untrusted
mkdir -p "$dir"
log=$dir/out.log
python3 "$platform" --port-file "$dir/port" --report "$dir/report.json" --cert server.pem --key server.key &
pids+=($!)
for _ in $(seq 100); do [ -f "$dir/port" ] && break; sleep 0.1; done
[ -f "$dir/port" ] || fail "untrusted root: the platform did not start"
port=$(cat "$dir/port")
SSL_CERT_FILE="$work/ca.pem" SSL_CERT_DIR="$work/certs" DRIVER_MODE=cloud DRIVER_WSS_URL="wss://127.0.0.1:$port/" \
  DRIVER_API_KEY=k MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$(free_port) \
  bash -c "source '$here/common.bash'; run_norvex '$bin' '$windows' --driver-only" >"$log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -f "$dir/report.json" ] && grep -qsF "[wss] Connexion perdue" "$log" && break; sleep 0.1; done
grep -qF "[wss] Connexion perdue : Erreur connexion WebSocket : certificate verify failed" "$log" \
  || fail "untrusted root: no certificate error"
grep -qF "Connecté au cloud" "$log" && fail "untrusted root: connected"
[ -f "$dir/report.json" ] || fail "untrusted root: the platform wrote no report"
python3 - "$dir/report.json" <<'PY' || fail "untrusted root: $(cat "$dir/report.json")"
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
assert r["requests"] == [], "the upgrade request was sent"
assert len(r["faults"]) == 1 and "SSL" in r["faults"][0], r["faults"]
PY
echo OK
