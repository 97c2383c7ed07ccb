#!/usr/bin/env bash
# The whole program against the fake MCF on a pseudo-terminal (under Wine
# mapped as a COM port) when the device answers a request after the driver's
# 30-second deadline, or leaves stray bytes after a complete reply: the answers
# that follow, and the commands the device is sent, are a healthy device's.
set -u
bin=$(realpath "$1")
windows=${2:-}
source "$(dirname "$0")/common.bash"

# The fake device names its log and arm files in NORVEX_TEST_MCF_LOG and NORVEX_TEST_MCF_ARM.
run_on_fake_mcf "$bin" "$windows" 45 <<'INNER'
set -u
source "$E2E_ROOT/tests/e2e/common.bash"
start_driver_on_fake_mcf

device_lines() { wc -l <"$NORVEX_TEST_MCF_LOG"; }
# arm K:SCRIPT: the K-th device command from now on is answered by SCRIPT.
arm() {
  printf '%s\n' "$1" >"$NORVEX_TEST_MCF_ARM.new" && mv "$NORVEX_TEST_MCF_ARM.new" "$NORVEX_TEST_MCF_ARM"
  for _ in $(seq 200); do [ -e "$NORVEX_TEST_MCF_ARM" ] || return 0; sleep 0.05; done
  fail "the device did not take $1"
}
# device_event LINE FROM: waits until the device logs LINE after its first FROM lines.
device_event() {
  for _ in $(seq 400); do
    tail -n +$(($2 + 1)) "$NORVEX_TEST_MCF_LOG" | grep -qxF "$1" && return 0
    sleep 0.05
  done
  fail "the device never logged '$1'"
}
requests_from() { tail -n +$(($1 + 1)) "$NORVEX_TEST_MCF_LOG" | grep '^> '; }
get() { curl -s -o "$2" -w '%{http_code}' "$base/$1"; }
bill() {
  curl -s -o "$1" -w '%{http_code}' -H 'Content-Type: application/json' \
    --data-binary @"$E2E_ROOT/examples/invoice.json" "$base/bill"
}

# What a healthy device gives.
status=$(get info info.healthy)
[ "$status" = 200 ] || fail "/info: $status $(cat info.healthy)"
from=$(device_lines)
status=$(bill bill.healthy)
[ "$status" = 200 ] || fail "/bill: $status $(cat bill.healthy)"
requests_from "$from" >commands.healthy

# same_as_healthy LABEL: the next /info and /bill, and the commands of the
# bill, are those of the healthy device.
same_as_healthy() {
  status=$(get info "info.$1")
  [ "$status" = 200 ] || fail "$1: /info: $status $(cat "info.$1")"
  cmp -s info.healthy "info.$1" || fail "$1: /info gives $(cat "info.$1") instead of $(cat info.healthy)"
  from=$(device_lines)
  status=$(bill "bill.$1")
  [ "$status" = 200 ] || fail "$1: /bill: $status $(cat "bill.$1")"
  cmp -s bill.healthy "bill.$1" || fail "$1: /bill gives $(cat "bill.$1") instead of $(cat bill.healthy)"
  requests_from "$from" >"commands.$1"
  cmp -s commands.healthy "commands.$1" ||
    fail "$1: the bill sent other commands than a healthy one: $(diff commands.healthy "commands.$1")"
}

# Ten stray bytes after the reply to a /check's status request.
arm 1:tail:10
from=$(device_lines)
body=$(curl -sS "$base/check" 2>&1)
[ "$body" = '{"status":"Ready"}' ] || fail "/check with a stray tail: $body"
device_event "< tail" "$from"
body=$(curl -sS "$base/check" 2>&1)
[ "$body" = '{"status":"Ready"}' ] || fail "/check after the stray tail: $body"
same_as_healthy tail

# The reply to a /check's status request 31 s after it was sent: the driver
# gave up at 30 s and closed the port, and the reply waits in the line.
arm 1:late:31000
from=$(device_lines)
body=$(curl -sS "$base/check" 2>&1)
[ "$body" = '{"error":"Timeout : pas de réponse du MCF dans les 30s","status":"DeviceNotConnected"}' ] ||
  fail "/check answered late: $body"
device_event "< late" "$from"
same_as_healthy late
echo ok
INNER
