#!/usr/bin/env bash
# Prints figures for the local HTTP API of the optimised native build, side by
# side in one run:
#   - GET /health with 64 keep-alive clients (wrk), and nginx serving a static
#     JSON file of the same size on the same cores;
#   - POST /bill on the simulated MCF, against the /health latency as its floor;
#   - idle CPU time and resident memory of the running driver;
#   - time from start to the listening port.
# Usage: bench/bench-http.sh [seconds per wrk run, default 10] [norvex binary]
#   Without a binary, builds the linux preset and measures build/linux/norvex;
#   with one, an earlier build can be measured beside the current one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
secs=${1:-10}
bin=${2:-}
cores=$(nproc)
half=$((cores / 2 > 0 ? cores / 2 : 1))
server_cpus="0-$((half - 1))"
client_cpus="$half-$((cores - 1))"
[ "$cores" -ge 2 ] || client_cpus=0

for tool in wrk nginx python3 taskset; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install wrk nginx-light)" >&2; exit 1; }
done

if [ -z "$bin" ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux >/dev/null
  bin=$root/build/linux/norvex
fi
bin=$(realpath "$bin")
[ -x "$bin" ] || { echo "not an executable: $bin" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# Start-up time: from exec to the first accepted connection, best of 5.
startup_ms=$(python3 - "$bin" <<'PY'
import os, socket, subprocess, sys, time
best = None
for _ in range(5):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
    env = dict(os.environ, MCF_MOCK="1", NO_COLOR="1", DRIVER_PORT=str(port))
    t0 = time.perf_counter()
    p = subprocess.Popen([sys.argv[1], "--driver-only"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.0005)
    dt = (time.perf_counter() - t0) * 1000
    p.kill(); p.wait()
    best = dt if best is None else min(best, dt)
print(f"{best:.1f}")
PY
)

port=$(free_port)
# The driver's log lines (one per request) go to a file, as nginx's access log does.
MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$port taskset -c "$server_cpus" "$bin" --driver-only >"$work/driver.log" 2>&1 &
driver=$!
pids+=("$driver")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/health" && break; sleep 0.05; done

# Idle: CPU ticks over 5 s with no request, and resident memory.
ticks() { awk '{print $14 + $15}' "/proc/$driver/stat"; }
t0=$(ticks); sleep 5; t1=$(ticks)
hz=$(getconf CLK_TCK)
idle_cpu_ms=$(( (t1 - t0) * 1000 / hz ))
rss_idle_kb=$(awk '/VmRSS/ {print $2}' "/proc/$driver/status")

# nginx with a static copy of the /health body, one worker per CPU given to
# the servers, each request written to an access log file like the driver's.
curl -s "http://127.0.0.1:$port/health" >"$work/health.json"
nport=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<EOF
worker_processes $half;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log $work/nginx-access.log;
  keepalive_requests 1000000;
  default_type application/json;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nport;
    location = /health { alias $work/health.json; }
  }
}
EOF
taskset -c "$server_cpus" nginx -c "$work/nginx.conf" -p "$work" 2>/dev/null &
pids+=("$!")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nport/health" && break; sleep 0.05; done

cat >"$work/bill.lua" <<EOF
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = [[$(cat examples/invoice.json)]]
EOF

run_wrk() {  # run_wrk <label> <url> [script]
  local out
  if [ -n "${3:-}" ]; then
    out=$(taskset -c "$client_cpus" wrk -t"$half" -c64 -d"${secs}s" --latency -s "$3" "$2")
  else
    out=$(taskset -c "$client_cpus" wrk -t"$half" -c64 -d"${secs}s" --latency "$2")
  fi
  local rps p50 p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-28s %12s req/s   p50 %-9s p99 %s\n' "$1" "$rps" "$p50" "$p99"
  echo "$rps" >"$work/rps-$(tr ' /' '__' <<<"$1")"
}

echo "== HTTP, 64 keep-alive connections, ${secs}s each (server on CPUs $server_cpus, wrk on $client_cpus)"
run_wrk "nginx static /health" "http://127.0.0.1:$nport/health"
run_wrk "norvex GET /health" "http://127.0.0.1:$port/health"
run_wrk "norvex POST /bill (mock)" "http://127.0.0.1:$port/bill" "$work/bill.lua"
ngx=$(cat "$work/rps-nginx_static__health")
nvx=$(cat "$work/rps-norvex_GET__health")
python3 -c "import sys; print(f'norvex /health throughput: {float(sys.argv[2])/float(sys.argv[1])*100:.0f}% of nginx (goal >= 50%)')" "$ngx" "$nvx"
echo "(goal for /health: p99 < 1 ms; POST /bill floor: the /health figures)"

rss_after_kb=$(awk '/VmRSS/ {print $2}' "/proc/$driver/status")
echo "== driver process"
echo "start to listening (best of 5): ${startup_ms} ms (goal <= 50 ms)"
echo "CPU used while idle for 5 s: ${idle_cpu_ms} ms (goal: none)"
echo "resident memory idle: $((rss_idle_kb / 1024)).$(((rss_idle_kb % 1024) * 10 / 1024)) MB, after the runs: $((rss_after_kb / 1024)).$(((rss_after_kb % 1024) * 10 / 1024)) MB (goal <= 12 MB)"
