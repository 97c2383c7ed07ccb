#!/usr/bin/env bash
# The Windows service under Wine's service control manager: installed as a
# demand-start test service, started, answering /health on the port of the
# configuration file, stopped, and deleted again whatever happens. Also
# --service started by hand, which the dispatcher refuses.
set -u
bin=$(realpath "$1")
windows=${2:-}
source "$(dirname "$0")/common.bash"
if [ "$windows" != 1 ]; then
  echo "skipped: the service control manager is Windows-only"
  exit 0
fi

work=$(mktemp -d)
log=$work/driver.log.new
export WINEPREFIX="$root/build/wineprefix" WINEARCH=win64 WINEDEBUG=-all
name="norvex-e2e-$$-$RANDOM"
probe="$name-env"
config_dir= env_file= env_backup= log_file= holder=

# Every wine command here writes to files: a Wine background process must
# never hold the test's standard output.
wine_quiet() { wine "$@" </dev/null >>"$work/wine.out" 2>&1; }
state() {  # the service's current state number, or nothing
  wine sc query "$name" </dev/null >"$work/query" 2>&1
  tr -d '\r' <"$work/query" | sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p'
}
wait_state() {  # wait_state <number> <seconds>
  local want=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    [ "$(state)" = "$want" ] && return 0
    sleep 0.1
  done
  return 1
}
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  if [ -n "$(state)" ]; then
    [ "$(state)" = 1 ] || { wine_quiet sc stop "$name"; wait_state 1 20; }
    wine_quiet sc delete "$name"
  fi
  wine_quiet sc delete "$probe"
  if [ -n "$env_file" ]; then
    if [ -n "$env_backup" ]; then mv -f "$env_backup" "$env_file"; else rm -f "$env_file"; fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# The prefix, started once with its output discarded (scripts/wine-run).
"$root/scripts/wine-run" cmd /c exit </dev/null >/dev/null 2>&1

# Started by hand, the service mode cannot reach the dispatcher.
(run_norvex "$bin" "$windows" --service) </dev/null >"$work/direct.out" 2>&1
code=$?
[ $code = 1 ] || { cat "$work/direct.out" >&2; fail "--service by hand exited with $code, expected 1"; }
grep -qF "Service dispatcher failed: " "$work/direct.out" || fail "no dispatcher failure line: $(cat "$work/direct.out")"

# Where a service's ProgramData lies in this prefix (Wine gives services an
# environment of their own): a one-shot service prints its environment.
wine_quiet sc create "$probe" binpath= "C:\\windows\\system32\\cmd.exe /c set > $(winepath -w "$work")\\env.txt" start= demand
wine_quiet sc start "$probe"
for _ in $(seq 100); do [ -s "$work/env.txt" ] && break; sleep 0.1; done
wine_quiet sc delete "$probe"
program_data=$(tr -d '\r' <"$work/env.txt" 2>/dev/null | sed -n 's/^ProgramData=//Ip' | head -n1)
[ -n "$program_data" ] || fail "no ProgramData in a service's environment: $(cat "$work/env.txt" 2>/dev/null)"
config_dir=$(winepath -u "$program_data\\kestrum\\vantrel\\config" 2>/dev/null)
[ -n "$config_dir" ] || fail "cannot map $program_data"
mkdir -p "$config_dir"

# The configuration file that the service reads: a free port of our own.
port=$(free_port)
env_file=$config_dir/.env
[ -e "$env_file" ] && { env_backup=$work/env.backup; cp -p "$env_file" "$env_backup"; }
printf 'DRIVER_PORT=%s\nDRIVER_HOST=127.0.0.1\n' "$port" >"$env_file"

# driver.log is appended to at every start: only what this run adds counts.
log_file=$config_dir/driver.log
offset=$(stat -c %s "$log_file" 2>/dev/null || echo 0)
new_lines() { tail -c +$((offset + 1)) "$log_file" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' >"$log"; }

exe=$(winepath -w "$bin")
wine_quiet sc create "$name" binpath= "\"$exe\" --service" start= demand
[ -n "$(state)" ] || fail "the test service was not created: $(cat "$work/wine.out")"
wine_quiet sc start "$name"
wait_state 4 30 || fail "the service is not running (state $(state)): $(cat "$work/query")"

base=http://127.0.0.1:$port
wait_http "$base/health" 30 || { new_lines; fail "the service did not answer on $base"; }
status=$(curl -s -o "$work/health" -w '%{http_code}' "$base/health")
[ "$status" = 200 ] || fail "/health status $status"
grep -qF '"status":"ok"' "$work/health" || fail "/health body: $(cat "$work/health")"

new_lines
rule="═══════════════════════════════════════════════"
for line in \
  "INFO norvex_driver::service: $rule" \
  "INFO norvex_driver::service:   Norvex Driver  v1.0.0  (Windows Service)" \
  "INFO norvex_driver::service: [init] MCF VID:PID = 03EB:6119 (détection auto)" \
  "INFO norvex_driver::service: [server] Driver MCF démarré → $base"; do
  grep -qF -- "$line" "$log" || fail "driver.log lacks: $line"
done
[ "$(grep -cF "(Windows Service)" "$log")" = 1 ] || fail "not exactly one banner for one start"

wine_quiet sc stop "$name"
wait_state 1 30 || fail "the service did not stop (state $(state))"
tr -d '\r' <"$work/query" | grep -q "WIN32_EXIT_CODE *: *0 " || fail "stopped with an error: $(cat "$work/query")"
curl -s -o /dev/null "$base/health" && fail "the port still answers after the stop"
new_lines
grep -qF "INFO norvex_driver::service: [service] Signal d'arrêt reçu du SCM" "$log" || fail "no stop line"
grep -q "ERROR" "$log" && fail "an error was logged"

# The port held by another process: the service keeps running without the
# local API and stops on request with the shorter stop line.
python3 -c 'import socket,sys,time; s=socket.socket(); s.bind(("127.0.0.1",int(sys.argv[1]))); s.listen(); print("ready", flush=True); time.sleep(120)' "$port" >"$work/holder" &
holder=$!
for _ in $(seq 50); do grep -q ready "$work/holder" 2>/dev/null && break; sleep 0.1; done
offset=$(stat -c %s "$log_file")
wine_quiet sc start "$name"
wait_state 4 30 || fail "the service did not start again (state $(state))"
for _ in $(seq 100); do new_lines; grep -qF "[server] Impossible de d" "$log" && break; sleep 0.1; done
grep -qF "ERROR norvex_driver::service: [server] Impossible de démarrer le serveur TCP : " "$log" || fail "no bind failure line"
grep -qF "[server] Driver MCF démarré" "$log" && fail "start line logged despite the bind failure"
sleep 0.5
[ "$(state)" = 4 ] || fail "the service did not stay running after the bind failure (state $(state))"
wine_quiet sc stop "$name"
wait_state 1 30 || fail "the service did not stop after the bind failure (state $(state))"
kill "$holder" 2>/dev/null
new_lines
grep -qF "INFO norvex_driver::service: [service] Signal d'arrêt reçu" "$log" || fail "no stop line after the bind failure"
grep -qF "du SCM" "$log" && fail "the serving stop line after a bind failure"

wine_quiet sc delete "$name"
[ -z "$(state)" ] || fail "the test service is still installed"
echo "ok"
