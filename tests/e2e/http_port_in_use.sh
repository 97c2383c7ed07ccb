#!/usr/bin/env bash
# The foreground driver cannot bind its port: stop message, non-zero exit,
# neither start line nor endpoint list.
set -u
bin=$(realpath "$1")
windows=${2:-}
source "$(dirname "$0")/common.bash"

work=$(mktemp -d)
log=$work/out.log
holder=
cleanup() { [ -n "$holder" ] && kill "$holder" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"

port=$(free_port)
python3 -c 'import socket,sys,time; s=socket.socket(); s.bind(("127.0.0.1",int(sys.argv[1]))); s.listen(); print("ready", flush=True); time.sleep(120)' "$port" >"$work/holder" &
holder=$!
for _ in $(seq 50); do grep -q ready "$work/holder" 2>/dev/null && break; sleep 0.1; done

MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$port timeout 60 bash -c "$(declare -f run_norvex); root='$root'; run_norvex '$bin' '$windows' --driver-only" >"$log" 2>&1
code=$?
[ $code -ne 0 ] || fail "exit code 0 on a port in use"
[ $code -ne 124 ] || fail "still running after 60 s"
grep -qF "Impossible de démarrer le serveur TCP" "$log" || fail "no stop message"
grep -qF "[server] Driver MCF démarré" "$log" && fail "start line logged despite the bind failure"
grep -qF "[server] Endpoints :" "$log" && fail "endpoint list logged despite the bind failure"
grep -qF "[init] MCF VID:PID = 03EB:6119" "$log" || fail "start-up lines missing before the bind"
echo "ok (exit code $code)"

# The same stop with a fixed port and the real device: the init line names
# the port and no simulated-MCF warning is written.
DEVICE_PORT=COM3 NO_COLOR=1 DRIVER_PORT=$port timeout 60 bash -c "$(declare -f run_norvex); root='$root'; run_norvex '$bin' '$windows' --driver-only" >"$log" 2>&1
[ $? -ne 0 ] || fail "exit code 0 on a port in use (real device)"
grep -qF "[init] MCF VID:PID = 03EB:6119 (port fixé : COM3)" "$log" || fail "no fixed-port init line"
grep -qF "MCF_MOCK actif" "$log" && fail "simulated-MCF warning without MCF_MOCK"
echo "ok (fixed port)"

# A host name that does not resolve stops the run the same way, with the
# resolver's error; a port value of blanks counts as set and shows unchanged.
DRIVER_HOST=no-such-host.invalid DEVICE_PORT='  ' NO_COLOR=1 DRIVER_PORT=$port timeout 60 bash -c "$(declare -f run_norvex); root='$root'; run_norvex '$bin' '$windows' --driver-only" >"$log" 2>&1
[ $? -ne 0 ] || fail "exit code 0 on a host that does not resolve"
grep -qE "Impossible de démarrer le serveur TCP.*[^[:space:]:]" "$log" || fail "no stop message with the resolver's error"
grep -qF "[server] Driver MCF démarré" "$log" && fail "start line logged despite the lookup failure"
grep -qF "[init] MCF VID:PID = 03EB:6119 (port fixé :   )" "$log" || fail "blank port value not shown as set"
echo "ok (unresolvable host)"

# An empty host, here from an empty line of the working-directory .env, is a
# name the resolver does not know: the run stops, it binds nothing.
printf 'DRIVER_HOST=\n' >"$work/.env"
MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$port timeout 60 bash -c "$(declare -f run_norvex); root='$root'; run_norvex '$bin' '$windows' --driver-only" >"$log" 2>&1
code=$?
rm "$work/.env"
[ $code -ne 0 ] || fail "exit code 0 on an empty host"
[ $code -ne 124 ] || fail "still running after 60 s with an empty host"
grep -qE "Impossible de démarrer le serveur TCP : .*[^[:space:]]" "$log" || fail "no stop message with the resolver's error for an empty host"
grep -qF "[server] Driver MCF démarré" "$log" && fail "start line logged for an empty host"
echo "ok (empty host)"

# A host name is looked up and bound, and the start lines show the name as
# configured, not the bound address.
kill "$holder" 2>/dev/null
wait 2>/dev/null
holder=
port=$(free_port)
MCF_MOCK=1 NO_COLOR=1 DRIVER_HOST=localhost DRIVER_PORT=$port run_norvex "$bin" "$windows" --driver-only >"$log" 2>&1 &
holder=$!
wait_http "http://localhost:$port/health" 60 || fail "the driver did not answer on localhost:$port"
grep -qF "[server] Driver MCF démarré → http://localhost:$port" "$log" || fail "start line without the host name"
grep -qF "  GET  http://localhost:$port/health" "$log" || fail "endpoint list without the host name"
echo "ok (host name)"
