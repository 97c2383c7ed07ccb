#!/usr/bin/env bash
# A certification end to end over HTTP against the fake MCF on a
# pseudo-terminal (under Wine mapped as a COM port): the real serial path,
# no simulated MCF.
set -u
bin=$(realpath "$1")
windows=${2:-}
source "$(dirname "$0")/common.bash"

run_on_fake_mcf "$bin" "$windows" 43 <<'INNER'
set -u
source "$E2E_ROOT/tests/e2e/common.bash"
start_driver_on_fake_mcf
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
