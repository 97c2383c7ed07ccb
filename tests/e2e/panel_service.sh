#!/usr/bin/env bash
# The control panel's service buttons under Wine: the settings saved from the
# panel, the service installed (auto-start, not started), installed again
# (refused), started, answering on the saved port, started again, stopped,
# stopped again and removed, each checked against the service control
# manager and the service badge. Runs in a Wine prefix of its own under the
# build folder, thrown away at the end, so the auto-start service can never
# start in a later test's prefix.
set -u
bin=$(realpath "$1")
windows=${2:-}
source "$(dirname "$0")/common.bash"
[ "$windows" = 1 ] || skip "the control panel and the service control manager are Windows-only"

build=$(dirname "$bin")
work=$(mktemp -d)
log=$work/out.log
source "$(dirname "$0")/panel_common.bash"
export WINEPREFIX=$build/panel-service-prefix-$$ WINEARCH=win64 WINEDEBUG=-all
service=norvex-driver

source "$(dirname "$0")/wine_service.bash"
cleanup() {
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null
  if [ -d "$WINEPREFIX/drive_c" ]; then
    # Stopped through the manager first: ending the server kills a service
    # without its stop.
    if [ -n "$(state)" ]; then
      [ "$(state)" = 1 ] || { wine_quiet sc stop "$service"; wait_state 1 20; }
      wine_quiet sc delete "$service"
    fi
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
  fi
  rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_display
# The prefix as scripts/wine-run makes it: wineboot alone, then a persistent
# server (a prefix made under a persistent server cannot create services).
"$root/scripts/wine-run" cmd /c exit </dev/null >/dev/null 2>&1
[ -d "$WINEPREFIX/drive_c" ] || fail "no Wine prefix at $WINEPREFIX"

# Where a service's configuration lies; the panel is given the same
# ProgramData, so that its save writes the file the service reads.
find_service_config "norvex-env-$$"
port=$(free_port)
printf 'DRIVER_PORT=%s\nMCF_MOCK=1\n' "$port" >"$config_dir/.env"

start_panel "$program_data"
badge 38 344 260 "○ Non installe" "#787882"
# The service reads what the panel saves.
click 1020
message "Configuration sauvegardee."
grep -qx "DRIVER_PORT=$port" "$config_dir/.env" || fail "saved file: $(cat "$config_dir/.env")"
grep -qx "MCF_MOCK=true" "$config_dir/.env" || fail "saved file: $(cat "$config_dir/.env")"

# Install: registered to start with the system, not started now.
click 1030
message "Service installe avec succes."
[ "$(state)" = 1 ] || fail "after the install: state [$(state)]: $(cat "$work/query")"
wine reg query "HKLM\\System\\CurrentControlSet\\Services\\$service" </dev/null 2>&1 | tr -d '\r' >"$work/reg"
grep -qE "^ +Start +REG_DWORD +0x2$" "$work/reg" || fail "not an auto-start service: $(cat "$work/reg")"
grep -qF "\"$(winepath -w "$bin")\" --service" "$work/reg" || fail "service command line: $(cat "$work/reg")"
badge 38 344 260 "⏸ Arrete" "#CC9400"
# (The failure badge lasts only until the next poll: the message is checked.)
click 1030
message "Installation echouee: CreateServiceW échoué (erreur 1073)"

# Start: running, and the driver answers on the saved port.
click 1032
message "Service demarre."
wait_state 4 30 || fail "the service is not running (state $(state)): $(cat "$work/query")"
wait_http "http://127.0.0.1:$port/health" 30 || fail "the service's driver does not answer on $port"
curl -s "http://127.0.0.1:$port/health" | grep -qF '"mock":true' || fail "/health: $(curl -s "http://127.0.0.1:$port/health")"
badge 38 344 260 "● En cours" "#22A850"
wait_for "ve- Driver  ● En cours" 6
badge 38 156 150 "● En cours" "#22A850"
click 1032
message "Service demarre."

# Stop: the manager reports it stopped and the port goes quiet.
click 1033
message "Service arrete."
wait_state 1 30 || fail "the service did not stop (state $(state)): $(cat "$work/query")"
badge 38 344 260 "⏸ Arrete" "#CC9400"
wait_for "ve- Driver  ○ Arrete" 6
curl -s -o /dev/null "http://127.0.0.1:$port/health" && fail "the port still answers after the stop"
click 1033
message "Service arrete."

# Remove.
click 1031
message "Service desinstalle."
wait_state "" 10 || fail "the service is still installed: $(cat "$work/query")"
badge 38 344 260 "○ Non installe" "#787882"
click 1033
message "Erreur: OpenServiceW échoué (erreur 1060)"
close_panel
echo ok
