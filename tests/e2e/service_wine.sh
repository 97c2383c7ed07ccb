#!/usr/bin/env bash
# The Windows service under Wine's service control manager: installed as a
# demand-start test service, started, answering /health on the port of the
# configuration file, stopped, and deleted again whatever happens; its status
# reports read with tests/service_status.exe. Also a run while another
# program holds driver.log without sharing reading (tests/log_holder.exe), a
# stop that waits for a device operation under way (a fake MCF that holds its
# answer, on a pseudo-terminal mapped as COM44, a port that no other test of
# the shared prefix maps), the start that fails (tests/service_start_failure.exe, the
# service with a runtime that cannot start) and --service started by hand,
# which the dispatcher refuses.
set -u
bin=$(realpath "$1")
windows=${2:-}
source "$(dirname "$0")/common.bash"
[ "$windows" = 1 ] || skip "the service control manager is Windows-only"

work=$(mktemp -d)
log=$work/driver.log.new
export WINEPREFIX="$root/build/wineprefix" WINEARCH=win64 WINEDEBUG=-all
service="norvex-e2e-$$-$RANDOM"
probe="$service-env"
failing="$service-failing"
tools=$(dirname "$bin")/tests
config_dir= env_file= env_backup= log_file= holder= log_holder= watcher= device= work_env= work_env_backup=

source "$(dirname "$0")/wine_service.bash"
# watch_status <service> <file>: the status reader in the background, one
# line per status change in <file>; returns once it has printed the status it
# found. It ends by itself at the stopped status that follows.
watch_status() {
  wine "$tools/service_status.exe" "$1" 120 </dev/null >"$2" 2>&1 &
  watcher=$!
  for _ in $(seq 100); do [ -s "$2" ] && return 0; sleep 0.1; done
  fail "the status reader printed nothing: $(cat "$2")"
}
wait_watcher() {  # wait_watcher <file>: waits for the reader's end
  wait "$watcher" || fail "the status reader saw no stop: $(cat "$1")"
  watcher=
}
states() {  # states <file>: the states in the order seen, repeats folded
  sed -n 's/^state=\([0-9]*\) .*/\1/p' "$1" | uniq | tr '\n' ' '
}
# expect_reports <file> <line pattern>...: every status after the first (the
# one found before the start) is one of the given lines, or the service
# manager's own start pending status, set as it starts the process: no wait
# hint, and the exit code of the last run (1077: never started).
expect_reports() {
  local file=$1 line pattern ok
  shift
  while IFS= read -r line; do
    ok=
    for pattern in "$@" "state=2 accepted=0 exit=(0|1077) specific=0 checkpoint=0 wait=0"; do
      [[ "$line" =~ ^$pattern$ ]] && ok=1
    done
    [ -n "$ok" ] || fail "unexpected status report: $line (all: $(cat "$file"))"
  done < <(tail -n +2 "$file")
}
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  if [ -n "$log_holder" ]; then touch "$work/log-released"; wait "$log_holder"; fi
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
  if [ -n "$device" ]; then touch "$work/device-done" "$work/answer"; wait "$device"; fi
  if [ -n "$(state)" ]; then
    [ "$(state)" = 1 ] || { wine_quiet sc stop "$service"; wait_state 1 60; }
    wine_quiet sc delete "$service"
  fi
  if [ -n "$(state "$failing")" ]; then wine_quiet sc stop "$failing"; wine_quiet sc delete "$failing"; fi
  wine_quiet sc delete "$probe"
  [ -n "$config_dir" ] && rm -f "$config_dir/service_crash.log"
  if [ -n "$env_file" ]; then
    if [ -n "$env_backup" ]; then mv -f "$env_backup" "$env_file"; else rm -f "$env_file"; fi
  fi
  restore_work_env
  rm -rf "$work"
}
# The .env of the services' working folder (C:\windows under Wine), which
# every service start of the prefix reads while it is there.
restore_work_env() {
  [ -n "$work_env" ] || return 0
  if [ -n "$work_env_backup" ]; then mv -f "$work_env_backup" "$work_env"; else rm -f "$work_env"; fi
  work_env= work_env_backup=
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

# Where a service's configuration lies in this prefix.
find_service_config "$probe"
rm -f "$config_dir/service_crash.log"

# The configuration file that the service reads: a free port of our own.
port=$(free_port)
env_file=$config_dir/.env
[ -e "$env_file" ] && { env_backup=$work/env.backup; cp -p "$env_file" "$env_backup"; }
# A serial speed that does not read, a file saved with a byte-order mark
# before the cloud key, and two lines whose lone CR joins another cloud key
# to a value that does not read and to a product id; in the working folder's
# .env, a quote left open that takes a third key into the port's value. The
# service says each in driver.log, no key's value anywhere, and takes the
# default id and port.
printf '\xef\xbb\xbfDRIVER_API_KEY=line-one-secret\nDRIVER_PORT=%s\nDRIVER_HOST=127.0.0.1\nDEVICE_BAUD=fast\n%s\n%s\n' \
  "$port" $'MCF_MOCK=no\rDRIVER_API_KEY=lone-cr-secret' $'DEVICE_PID=6119\rDRIVER_API_KEY=pid-cr-secret' >"$env_file"
work_env=$(winepath -u 'C:\windows\.env')
[ -e "$work_env" ] && { work_env_backup=$work/work-env.backup; mv -f "$work_env" "$work_env_backup"; }
printf '%s\n' "DEVICE_PORT='\\\\.\\COM10" "DRIVER_API_KEY=open-quote-secret" "# le port de l'imprimante" >"$work_env"

# driver.log is appended to at every start: only what this run adds counts.
log_file=$config_dir/driver.log
offset=$(stat -c %s "$log_file" 2>/dev/null || echo 0)
new_lines() { tail -c +$((offset + 1)) "$log_file" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' >"$log"; }

exe=$(winepath -w "$bin")
wine_quiet sc create "$service" binpath= "\"$exe\" --service" start= demand
[ -n "$(state)" ] || fail "the test service was not created: $(cat "$work/wine.out")"
watch_status "$service" "$work/status"
wine_quiet sc start "$service"
wait_state 4 30 || fail "the service is not running (state $(state)): $(cat "$work/query")"

base=http://127.0.0.1:$port
wait_http "$base/health" 30 || { new_lines; fail "the service did not answer on $base"; }
status=$(curl -s -o "$work/health" -w '%{http_code}' "$base/health")
[ "$status" = 200 ] || fail "/health status $status"
grep -qF '"status":"ok"' "$work/health" || fail "/health body: $(cat "$work/health")"
grep -qF '"pid":"6119"' "$work/health" || fail "/health body: $(cat "$work/health")"
curl -s -o "$work/ports" "$base/ports" || fail "no answer from /ports"
grep -qF '"configured":null' "$work/ports" || fail "/ports body: $(cat "$work/ports")"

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
# The warnings right after the banner, in order: the files' lines, then the values.
hidden='(valeur non affichée : elle contient un saut de ligne ou un caractère de contrôle, ou un tel caractère la précède sur sa ligne)'
expected=(
  "WARN norvex_driver::service: [init] Fichier C:\\windows\\.env, lignes 1 à 3 : une seule valeur entre guillemets, pour la clé \"DEVICE_PORT\""
  ", ligne 1 ignorée : une marque d'ordre des octets (BOM) précède la clé \"DRIVER_API_KEY\" ; enregistrez le fichier en UTF-8 sans BOM"
  ', ligne 5 : retour chariot (CR) sans saut de ligne'
  ', ligne 6 : retour chariot (CR) sans saut de ligne'
  "WARN norvex_driver::service: [init] DEVICE_PORT $hidden n'est pas utilisé"
  "WARN norvex_driver::service: [init] DEVICE_PID $hidden n'est pas utilisé"
  "WARN norvex_driver::service: [init] DEVICE_BAUD=\"fast\" n'est pas un nombre décimal valide : valeur par défaut 115200 utilisée"
  "WARN norvex_driver::service: [init] MCF_MOCK $hidden non reconnu"
)
grep -A$((${#expected[@]} + 1)) -F "(Windows Service)" "$log" | tail -n +3 >"$work/warnings"
for i in "${!expected[@]}"; do
  sed -n "$((i + 1))p" "$work/warnings" | grep -qF -- "${expected[$i]}" \
    || fail "driver.log's warning $((i + 1)) after the banner lacks: ${expected[$i]} (warnings: $(cat "$work/warnings"))"
done
for secret in line-one-secret lone-cr-secret pid-cr-secret open-quote-secret; do
  for file in "$log" "$work/health" "$work/ports"; do
    grep -qF "$secret" "$file" && fail "$(basename "$file") holds $secret"
  done
done
restore_work_env

wine_quiet sc stop "$service"
wait_state 1 30 || fail "the service did not stop (state $(state))"
tr -d '\r' <"$work/query" | grep -q "WIN32_EXIT_CODE *: *0 " || fail "stopped with an error: $(cat "$work/query")"
wait_watcher "$work/status"
# A fast start can pass from stopped to running between two polls, and a
# quick stop its stop pending report.
[[ "$(states "$work/status")" =~ ^1\ (2\ )?4\ (3\ )?1\ $ ]] || fail "status reports out of order: $(cat "$work/status")"
expect_reports "$work/status" \
  "state=2 accepted=0 exit=0 specific=0 checkpoint=0 wait=30000" \
  "state=4 accepted=5 exit=0 specific=0 checkpoint=0 wait=0" \
  "state=3 accepted=0 exit=0 specific=0 checkpoint=[0-9]+ wait=3000" \
  "state=1 accepted=0 exit=0 specific=0 checkpoint=0 wait=0"
[ -e "$config_dir/service_crash.log" ] && fail "a crash file after a clean start and stop: $(cat "$config_dir/service_crash.log")"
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
wine_quiet sc start "$service"
wait_state 4 30 || fail "the service did not start again (state $(state))"
for _ in $(seq 100); do new_lines; grep -qF "[server] Impossible de d" "$log" && break; sleep 0.1; done
grep -qF "ERROR norvex_driver::service: [server] Impossible de démarrer le serveur TCP : " "$log" || fail "no bind failure line"
grep -qF "[server] Driver MCF démarré" "$log" && fail "start line logged despite the bind failure"
# Not a measure of speed: a moment in which a service that wrongly ended after
# the bind failure would show.
sleep 0.5
[ "$(state)" = 4 ] || fail "the service did not stay running after the bind failure (state $(state))"
wine_quiet sc stop "$service"
wait_state 1 30 || fail "the service did not stop after the bind failure (state $(state))"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null  # the port is free again for the next start
holder=
new_lines
grep -qF "INFO norvex_driver::service: [service] Signal d'arrêt reçu" "$log" || fail "no stop line after the bind failure"
grep -qF "du SCM" "$log" && fail "the serving stop line after a bind failure"

# driver.log held by another program that reads it and appends to it but
# does not share reading: the service still appends its lines to the file,
# after what the file held.
printf 'earlier content of %s\n' "$service" >>"$log_file"
cp "$log_file" "$work/log.before"
offset=$(stat -c %s "$log_file")
wine "$tools/log_holder.exe" "$(winepath -w "$log_file")" "$(winepath -w "$work")\\log-released" 120 \
  </dev/null >"$work/log_holder" 2>&1 &
log_holder=$!
for _ in $(seq 100); do grep -q holding "$work/log_holder" 2>/dev/null && break; sleep 0.1; done
grep -q holding "$work/log_holder" || fail "the log holder did not open driver.log: $(cat "$work/log_holder")"
wine_quiet sc start "$service"
wait_state 4 30 || fail "the service did not start beside the log holder (state $(state))"
wait_http "$base/health" 30 || fail "the service did not answer on $base beside the log holder"
curl -s -o /dev/null "$base/health" || fail "/health beside the log holder"
wine_quiet sc stop "$service"
wait_state 1 30 || fail "the service did not stop beside the log holder (state $(state))"
touch "$work/log-released"
wait "$log_holder" || fail "the log holder ended badly: $(cat "$work/log_holder")"
log_holder=
cmp -s -n "$offset" "$work/log.before" "$log_file" || fail "driver.log lost what it held before the start"
new_lines
for line in \
  "INFO norvex_driver::service:   Norvex Driver  v1.0.0  (Windows Service)" \
  "INFO norvex_driver::server: [http] GET /health → 200 (" \
  "INFO norvex_driver::service: [service] Signal d'arrêt reçu du SCM"; do
  grep -qF -- "$line" "$log" || fail "driver.log held by another program lacks: $line (new lines: $(cat "$log"))"
done

# A stop while a device operation is under way: the fake MCF holds its
# answer, so the runtime's shutdown waits for the operation, and the stop
# pending report gets a new checkpoint every half wait hint until the device
# answers; then the service stops cleanly.
printf 'DRIVER_PORT=%s\nDRIVER_HOST=127.0.0.1\nDEVICE_PORT=COM44\nMCF_MOCK=0\n' "$port" >"$env_file"
com_link=$WINEPREFIX/dosdevices/com44
rm -f "$com_link"  # a link left by an interrupted run may name another terminal now
python3 "$root/tests/tools/fake_mcf.py" --wine-com 44 --wine-prefix "$WINEPREFIX" --hold "$work/answer" -- \
  bash -c 'while [ ! -e "$1" ]; do sleep 0.1; done' _ "$work/device-done" </dev/null >"$work/device.out" 2>&1 &
device=$!
# The service opens the port at the request: were the fake MCF's link not in
# place yet, /check would answer "not connected" and nothing would be held.
for _ in $(seq 100); do [ -e "$com_link" ] && break; sleep 0.1; done
[ -e "$com_link" ] || fail "the fake MCF did not map COM44: $(cat "$work/device.out")"
watch_status "$service" "$work/status"
wine_quiet sc start "$service"
wait_state 4 30 || fail "the service did not start with the fake MCF (state $(state))"
wait_http "$base/health" 30 || fail "the service did not answer on $base"
curl -s -m 120 -o "$work/check" "$base/check" &
check=$!
for _ in $(seq 300); do grep -q "fake_mcf: holding" "$work/device.out" && break; sleep 0.1; done
grep -q "fake_mcf: holding" "$work/device.out" || fail "no device operation reached the fake MCF: $(cat "$work/device.out")"
wine_quiet sc stop "$service"
for _ in $(seq 300); do grep -q "^state=3 .* checkpoint=3 " "$work/status" && break; sleep 0.1; done
grep -q "^state=3 .* checkpoint=3 " "$work/status" || fail "the stop pending report did not advance: $(cat "$work/status")"
[ "$(state)" = 3 ] || fail "the service did not wait for the device operation (state $(state))"
touch "$work/answer"
wait_watcher "$work/status"
wait "$check"
touch "$work/device-done"
wait "$device" || fail "the fake MCF saw a bad request: $(cat "$work/device.out")"
device=
[ "$(states "$work/status")" = "1 4 3 1 " ] || [ "$(states "$work/status")" = "1 2 4 3 1 " ] ||
  fail "status reports out of order: $(cat "$work/status")"
expect_reports "$work/status" \
  "state=2 accepted=0 exit=0 specific=0 checkpoint=0 wait=30000" \
  "state=4 accepted=5 exit=0 specific=0 checkpoint=0 wait=0" \
  "state=3 accepted=0 exit=0 specific=0 checkpoint=[0-9]+ wait=3000" \
  "state=1 accepted=0 exit=0 specific=0 checkpoint=0 wait=0"
checkpoints=$(sed -n 's/^state=3 .* checkpoint=\([0-9]*\) .*/\1/p' "$work/status" | tr '\n' ' ')
[ "$checkpoints" = "$(seq -s ' ' 0 $(($(wc -w <<<"$checkpoints") - 1))) " ] ||
  fail "checkpoints not 0, 1, 2...: $checkpoints"

# A start that fails: the test service whose runtime cannot be built. The
# crash file holds the runtime's error and code, in the configuration folder
# under the service's own ProgramData, with no line end; the service stops
# with the error's code as its own exit code.
wine_quiet sc create "$failing" binpath= "\"$(winepath -w "$tools/service_start_failure.exe")\"" start= demand
[ -n "$(state "$failing")" ] || fail "the failing test service was not created: $(cat "$work/wine.out")"
crash=$config_dir/service_crash.log
watch_status "$failing" "$work/status"
# sc's own error shown (err+sc) rather than hidden with the rest of Wine's.
start_failing() { WINEDEBUG=-all,err+sc wine sc start "$failing" </dev/null >>"$work/start.out" 2>&1; }
# The failing service as it was created: stopped with the service manager's
# own "never started" code (1077), nothing but its first status seen by the
# reader, and no crash file: no code of the service has run.
never_started() {
  [ "$(state "$failing")" = 1 ] && tr -d '\r' <"$work/query" | grep -q "WIN32_EXIT_CODE *: *1077 " &&
    [ "$(wc -l <"$work/status")" = 1 ] && [ ! -e "$crash" ]
}
# On a loaded machine Wine's service manager now and then fails a start
# before the service's process has run any of its code (seen about once in a
# hundred starts: sc failed, the service stayed never started, and the reader
# waited out its time for a stop that could not come). That start, and only
# that one, is made once more; any other failure fails with sc's error.
if ! start_failing; then
  never_started || fail "sc start of the failing service failed: $(tr -d '\r' <"$work/start.out") (status: $(cat "$work/status"))"
  start_failing || fail "sc start of the failing service failed twice: $(tr -d '\r' <"$work/start.out")"
fi
wait_watcher "$work/status"
# The running report stands only while the runtime is being built, which
# fails at once: on a busy machine the reader can miss it, as it can miss the
# pending ones (if it misses all, it ends at the stop's new exit code and the
# two stopped reports fold into one state). What it saw comes in order, and
# its last report is the stop with the runtime's error.
[[ "$(states "$work/status")" =~ ^1\ ((2\ )?(4\ )?1\ )?$ ]] || fail "status reports out of order: $(cat "$work/status")"
expect_reports "$work/status" \
  "state=2 accepted=0 exit=0 specific=0 checkpoint=0 wait=30000" \
  "state=4 accepted=5 exit=0 specific=0 checkpoint=0 wait=0" \
  "state=1 accepted=0 exit=1066 specific=11 checkpoint=0 wait=0"
[ "$(tail -n 1 "$work/status")" = "state=1 accepted=0 exit=1066 specific=11 checkpoint=0 wait=0" ] ||
  fail "the last status report is not the failed start's stop: $(cat "$work/status")"
[ -f "$crash" ] || fail "no service_crash.log in $config_dir"
printf 'service_main error: Resource temporarily unavailable (os error 11)' | cmp -s - "$crash" ||
  fail "service_crash.log holds: $(od -c "$crash" | head)"
wine_quiet sc delete "$failing"

wine_quiet sc delete "$service"
[ -z "$(state)" ] || fail "the test service is still installed"
echo "ok"
