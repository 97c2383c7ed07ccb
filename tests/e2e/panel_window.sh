#!/usr/bin/env bash
# The desktop control panel under Wine on a virtual X display: the window is
# found and driven from a second Windows program (tests/tools), its controls
# are filled from the configuration file, the status poll follows a listener
# on the driver's port, the save rewrites the file, the actions report on the
# message line, the port detection finds a pseudo-terminal listed as COM42,
# every control sits where the layout puts it, the badges show their texts in
# their colours, and closing the window ends the program with "GUI closed".
# Screenshots of both tabs are left in the build folder.
set -u
bin=$(realpath "$1")
windows=${2:-}
source "$(dirname "$0")/common.bash"
[ "$windows" = 1 ] || skip "the control panel is a Windows window"
command -v import >/dev/null || fail "import (imagemagick) is missing (scripts/setup.sh installs it)"

build=$(dirname "$bin")
work=$(mktemp -d)
log=$work/out.log
source "$(dirname "$0")/panel_common.bash"
listener_pid= pty_pid=
cleanup() {
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null
  [ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null
  WINEPREFIX=$work/wineprefix wineserver -k >/dev/null 2>&1
  # After the server: a closing pseudo-terminal makes it log thousands of lines.
  [ -n "$pty_pid" ] && kill "$pty_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_display
# A prefix of this test's own, started on this display: Wine's desktop process
# keeps the display it was first started with, and other tests of the build's
# shared prefix start it with none.
export WINEPREFIX=$work/wineprefix
"$root/scripts/wine-run" cmd /c exit </dev/null >/dev/null 2>&1

# A serial port the panel lists: a pseudo-terminal mapped as COM42 and named
# where Windows lists legacy ports (Wine fills that key only at its start).
python3 -c '
import os, pty, sys, time
master, slave = pty.openpty()
print(os.ttyname(slave), flush=True)
time.sleep(3600)
' >"$work/pty" &
pty_pid=$!
for ((i = 0; i < 50; i++)); do [ -s "$work/pty" ] && break; sleep 0.1; done
[ -s "$work/pty" ] || fail "no pseudo-terminal"
ln -sf "$(cat "$work/pty")" "$WINEPREFIX/dosdevices/com42"
"$root/scripts/wine-run" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v NorvexTest42 /t REG_SZ /d COM42 /f \
  </dev/null >/dev/null 2>&1 || fail "cannot list COM42 in the registry"

# --- a configuration file with every kind of line --------------------------
listener_port=$(free_port)
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(16)
s.settimeout(0.5)
while True:
    try: s.accept()[0].close()
    except socket.timeout: pass
' "$listener_port" &
listener_pid=$!

pd=$work/pd
cfg=$pd/kestrum/vantrel/config
mkdir -p "$cfg"
printf '%s\n' '# settings' '   # indented comment' 'DRIVER_HOST = 10.1.1.1' 'DRIVER_HOST=10.1.1.9' \
  "DRIVER_PORT=\"$listener_port\"" 'MCF_MOCK=  YES  ' 'DRIVER_MODE=Cloud' 'DEVICE_VID=03eb' \
  "DRIVER_WSS_URL='wss://q/mcf/ws'" 'DRIVER_CORS_ORIGINS=http://x' 'no equals sign' >"$cfg/.env"

start_panel "$(winpath "$pd")"
# Dashboard shown, settings hidden, every box filled from the file.
has "ve- http://10.1.1.9:$listener_port"
has "-e- 10.1.1.9"
has "-e- $listener_port"
has "-e- 03eb"
has "-e- 6119"
has "-e- 115200"
has "-ex Simuler le MCF (mock)"
has "-e- ● Local"
has "-ex ☁ Cloud"
has "-e- 'wss://q/mcf/ws'"
has "ve- 📂 $(winpath "$cfg")\\.env"

# Every control where the layout puts it, with its kind and id; texts that
# change with the poll or the file are left open.
check_layout "label 14 12 160 22 0 ⬡  Norvex
owner 135 6 140 30 1001 📊 Tableau de bord
owner 280 6 125 30 1002 ⚙ Parametres
label 680 12 140 22 0 Driver  *
label 16 58 260 28 0 Statut en temps reel
label 16 84 320 22 0 http://10.1.1.9:$listener_port
label 28 128 366 20 0 Driver
owner 38 156 150 24 0 *
label 38 181 120 18 0 v1.0.0
label 428 128 366 20 0 Appareil MCF
owner 438 156 150 24 0 *
label 28 316 848 20 0 Service systeme
owner 38 344 260 24 0 *
owner 38 374 110 30 1030 📦 Installer
owner 158 374 120 30 1031 🗑 Desinstaller
owner 288 374 110 30 1032 ▶ Demarrer
owner 408 374 100 30 1033 ■ Arreter
label 14 58 260 28 0 Configuration du driver
label 26 106 406 20 0 Appareil MCF
label 30 128 110 22 0 Port serie
edit 150 124 140 24 0 
push 300 124 86 24 1021 Detecter
label 30 158 110 22 0 VID
edit 150 154 68 24 0 03eb
label 228 158 30 22 0 PID
edit 262 154 68 24 0 6119
label 30 188 110 22 0 Baudrate
edit 150 184 80 24 0 115200
push 300 184 86 24 1022 Tester
label 470 106 406 20 0 Serveur HTTP
label 474 128 110 22 0 Adresse
edit 584 124 130 24 0 10.1.1.9
label 474 158 110 22 0 Port
edit 584 154 70 24 0 $listener_port
label 26 344 236 20 0 Modes
check 30 366 190 22 0 Simuler le MCF (mock)
label 26 398 848 20 0 Mode cloud (WebSocket)
radio 30 418 80 22 1024 ● Local
radio 118 418 90 22 1025 ☁ Cloud
label 30 448 60 22 0 URL WSS
edit 94 444 740 24 0 'wss://q/mcf/ws'
label 30 478 60 22 0 Cle API
password 94 474 740 24 0 
owner 14 540 150 34 1020 💾 Enregistrer
label 176 548 400 22 0 ℹ Les modifications prendront effet au prochain demarrage
label 14 668 880 22 0 📂 $(winpath "$cfg")\\.env"

# The poll finds something listening on the typed port, then nothing; the
# badges follow with their texts and colours.
wait_for "ve- Driver  ● En cours" 6
badge 38 156 150 "● En cours" "#22A850"
badge 38 344 260 "Driver en cours (mode application)" "#22A850"
badge 438 156 150 "○ Non connecte" "#787882"
import -window root "$build/panel_dashboard.png" 2>/dev/null || true
kill "$listener_pid"
wait "$listener_pid" 2>/dev/null
listener_pid=
wait_for "ve- Driver  ○ Arrete" 6
badge 38 156 150 "○ Arrete" "#787882"
badge 38 344 260 "○ Non installe" "#787882"

# Settings tab: mode, host and key changed, then saved.
click 1002
has "ve- Configuration du driver"
has "-e- Statut en temps reel"
tool set-near "Adresse" " 127.0.0.2 "
tool set-near "Cle API" "k=\"1\""
click 1024
message "Mode Local active. Pensez a enregistrer."
has "v-- 'wss://q/mcf/ws'"
click 1025
message "Mode Cloud active. Pensez a enregistrer."
has "ve- 'wss://q/mcf/ws'"
click 1024
click 1020
message "Configuration sauvegardee."
expected="DRIVER_HOST= 127.0.0.2 
DRIVER_PORT=$listener_port
DEVICE_PORT=
DEVICE_BAUD=115200
DEVICE_VID=03eb
DEVICE_PID=6119
DRIVER_MODE=local
DRIVER_WSS_URL='wss://q/mcf/ws'
DRIVER_API_KEY=k=\"1\"
MCF_MOCK=true
DRIVER_CORS_ORIGINS=http://x"
[ "$(cat "$cfg/.env")" = "$expected" ] || fail "saved file:
$(cat -A "$cfg/.env")"
[ "$(tail -c 1 "$cfg/.env" | od -An -c | tr -d ' ')" = '\n' ] || fail "saved file lacks its last line feed"
grep -q $'\r' "$cfg/.env" && fail "saved file has carriage returns"
has "-e- http:// 127.0.0.2 :$listener_port"
import -window root "$build/panel_settings.png" 2>/dev/null || true

# A box whose text another program set with line feeds: the save is refused
# and the file keeps exactly its lines.
tool set-near "URL WSS" $'wss://h/ws\nMCF_MOCK=false\nDEVICE_PORT=EVIL'
click 1020
message "Erreur sauvegarde: la valeur de DRIVER_WSS_URL contient un saut de ligne"
[ "$(cat "$cfg/.env")" = "$expected" ] || fail "a line break reached the saved file:
$(cat -A "$cfg/.env")"
tool set-near "URL WSS" "'wss://q/mcf/ws'"

# Port actions: an empty port box, a detection without a device, a port that
# does not exist.
click 1022
message "Veuillez renseigner un port serie."
click 1021
message "Aucun module MCF trouve."
tool set-near "Port serie" "COM251"
click 1022
dump | tail -1 | grep -q "^ve- Port inaccessible: ." || fail "test of a missing port: $(dump | tail -1)"
# A listed port typed in lower case: found, and the box takes its listed name.
tool set-near "Port serie" "com42"
click 1021
message "Port detecte: COM42"
has "ve- COM42"
click 1022
message "Port serie ouvert avec succes."

# Service actions without an installed service.
click 1033
message "Erreur: OpenServiceW échoué (erreur 1060)"
click 1031
message "Service desinstalle."
click 1001
has "ve- Statut en temps reel"
badge 438 156 150 "● Connecte" "#22A850"
close_panel

# --- no configuration folder: defaults, and the save reports the missing path
: >"$log"
start_panel "$(winpath "$work/empty")"
has "ve- http://127.0.0.1:38917"
has "-e- 127.0.0.1"
has "-e- 38917"
has "-e- 03EB"
has "-e- 6119"
has "-e- 115200"
has "-e- Simuler le MCF (mock)"
has "-ex ● Local"
has "-e- ☁ Cloud"
dump | grep -qx -- '--- wss://.*/mcf/ws' || fail "default cloud URL box: $(dump)"
click 1020
dump | tail -1 | grep -q "^ve- Erreur sauvegarde: .* (os error 3)$" || fail "save without folder: $(dump | tail -1)"
[ -e "$work/empty" ] && fail "the save created a folder"
has "ve- http://127.0.0.1:38917"
close_panel

# --- no ProgramData: .env in the working directory -------------------------
: >"$log"
printf 'DRIVER_PORT=+8080\n' >"$work/.env"
start_panel ""
has "ve- 📂 .env"
has "ve- http://127.0.0.1:+8080"
click 1020
message "Configuration sauvegardee."
head -2 "$work/.env" | tr '\n' ' ' | grep -qx "DRIVER_HOST=127.0.0.1 DRIVER_PORT=+8080 " || fail "saved .env: $(cat "$work/.env")"
close_panel
echo ok
