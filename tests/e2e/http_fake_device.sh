#!/usr/bin/env bash
# A certification end to end over HTTP against the fake MCF on a
# pseudo-terminal (under Wine mapped as a COM port): the real serial path,
# no simulated MCF.
set -u
bin=$(realpath "$1")
windows=${2:-}
source "$(dirname "$0")/common.bash"
fake=$root/tests/tools/fake_mcf.py
[ -f "$fake" ] || fail "the fake MCF tool $fake is missing"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export E2E_BIN=$bin E2E_WINDOWS=$windows E2E_ROOT=$root E2E_WORK=$work E2E_PORT=$(free_port)

# Runs under the fake device, which sets DEVICE_PORT.
cat >"$work/inner.sh" <<'INNER'
set -u
source "$E2E_ROOT/tests/e2e/common.bash"
log=$E2E_WORK/out.log
base=http://127.0.0.1:$E2E_PORT
unset MCF_MOCK
NO_COLOR=1 DRIVER_PORT=$E2E_PORT run_norvex "$E2E_BIN" "$E2E_WINDOWS" --driver-only >"$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait 2>/dev/null' EXIT
wait_http "$base/health" 60 || fail "the driver did not answer"
grep -qF "(port fixé : $DEVICE_PORT)" "$log" || fail "init line without the fixed port $DEVICE_PORT"
body=$(curl -s "$base/check")
[ "$body" = '{"status":"Ready"}' ] || fail "/check: $body"
status=$(curl -s -o "$E2E_WORK/bill" -w '%{http_code}' -H 'Content-Type: application/json' \
  --data-binary @"$E2E_ROOT/examples/invoice.json" "$base/bill")
[ "$status" = 200 ] || fail "POST /bill status $status: $(cat "$E2E_WORK/bill")"
python3 - "$E2E_WORK/bill" <<'PY' || fail "POST /bill body: $(cat "$E2E_WORK/bill")"
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
assert sorted(d) == ["bill_counter", "bill_type", "datetime", "ifu", "invoice_number", "mcf_reference", "nim",
                     "qr_code", "security_code", "total_counter"], d
assert all(isinstance(v, str) and v for k, v in d.items() if k != "mcf_reference"), d
PY
grep -qF "[http] POST /bill → 200 (" "$log" || fail "no request line for the certification"
grep -qF "[mock]" "$log" && fail "the simulated MCF answered"
echo ok
INNER

if [ "$windows" = 1 ]; then
  python3 "$fake" --wine-com 43 --wine-prefix "$root/build/wineprefix" -- bash "$work/inner.sh"
else
  python3 "$fake" -- bash "$work/inner.sh"
fi
