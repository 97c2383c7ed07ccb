#!/usr/bin/env bash
# Settings files whose lines run into one another: saved with CR line ends,
# with a form feed, NEL or U+2028 where a line feed should be, or with a quote
# left open in the working folder's .env. Whatever setting swallows the cloud
# key's line, no six characters of the key reach the log or the answers of
# /health, /ports and /info, the settings those show take their defaults, and
# a warning names what happened.
set -u
bin=$(realpath "$1")
windows=${2:-}
source "$(dirname "$0")/common.bash"

work=$(mktemp -d)
log=$work/out.log
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/run" "$work/pd"
# On Linux the configuration file is one name with backslashes in $work/pd.
config="$work/pd/kestrum\\vantrel\\config\\.env"
secret=qvb_live_Zq7Xw3Ks9Tm2

# no_secret <file>: fails when any six characters in a row of the key are in it.
no_secret() {
  local i
  for ((i = 0; i + 6 <= ${#secret}; i++)); do
    if grep -qF -- "${secret:i:6}" "$1"; then
      fail "$name: \"${secret:i:6}\" of the cloud key in $(basename "$1"): $(grep -F -- "${secret:i:6}" "$1")"
    fi
  done
}

# check <case> <expected line>...: starts the driver from $work/run with the
# files written there, reads /health, /ports and /info, stops it, and checks
# that every expected text is in the log or the answers, and the key nowhere.
check() {
  name=$1
  shift
  local port deadline=$((SECONDS + 60)) expected
  port=$(free_port)
  (cd "$work/run" && MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$port ProgramData=$work/pd/ \
    run_norvex "$bin" "$windows" --driver-only) >"$log" 2>&1 &
  pid=$!
  until curl -s -o /dev/null "http://127.0.0.1:$port/health"; do
    kill -0 "$pid" 2>/dev/null || { pid=; fail "$name: the driver ended before serving"; }
    [ "$SECONDS" -lt "$deadline" ] || fail "$name: not serving after 60 s"
    sleep 0.1
  done
  for route in health ports info; do
    curl -s "http://127.0.0.1:$port/$route" >"$work/$route.json" || fail "$name: no answer from /$route"
  done
  # The cloud link, when on, has written its first lines by now.
  [ -z "${DRIVER_MODE:-}" ] || sleep 1
  kill "$pid"
  wait "$pid" 2>/dev/null
  pid=
  for expected in "$@"; do
    cat "$log" "$work"/*.json | grep -qF -- "$expected" || fail "$name: no \"$expected\""
  done
  for file in "$log" "$work"/*.json; do no_secret "$file"; done
  rm -f "$config" "$work/run/.env" "$work"/*.json
  echo "ok ($name)"
}

hidden='(valeur non affichée : elle contient un saut de ligne ou un caractère de contrôle, ou un tel caractère la précède sur sa ligne) n'"'"'est pas utilisé'

printf 'DEVICE_PORT=COM7\rDRIVER_API_KEY=%s\rMCF_MOCK=1\r' "$secret" >"$work/run/.env"
check "CR line ends, the key after the port" ", ligne 1 : retour chariot (CR) sans saut de ligne" \
  "DEVICE_PORT $hidden" "[init] MCF VID:PID = 03EB:6119 (détection auto)" '"configured":null'

printf 'DEVICE_PORT=\rDRIVER_API_KEY=%s\r' "$secret" >"$work/run/.env"
check "CR line ends after an empty port" "DEVICE_PORT $hidden" '"configured":null'

printf 'DEVICE_VID=03EB\rDRIVER_API_KEY=%s\rDEVICE_PID=\r\n' "$secret" >"$work/run/.env"
check "CR line ends, the key after the vendor id" "DEVICE_VID $hidden" '"vid":"03EB"' '"target_vid":"03EB"'

printf 'DRIVER_API_KEY=other\nDRIVER_WSS_URL=wss://127.0.0.1:9/ws\rDRIVER_API_KEY=%s\r\n' "$secret" >"$work/run/.env"
DRIVER_MODE=cloud check "CR line ends, the key after the cloud URL" "DRIVER_WSS_URL $hidden" \
  "[wss] DRIVER_WSS_URL non configuré"

printf 'DEVICE_PORT='"'"'\\\\.\\COM10\nDRIVER_API_KEY=%s\n# le port de l'"'"'imprimante\nDEVICE_PID=6119\n' "$secret" \
  >"$work/run/.env"
check "a quote left open" ", lignes 1 à 3 : une seule valeur entre guillemets, pour la clé \"DEVICE_PORT\"" \
  "DEVICE_PORT $hidden" '"configured":null'

printf 'DEVICE_PID="6119\fDRIVER_API_KEY=%s"\nDRIVER_HOST=127.0.0.1\xc2\x85DRIVER_API_KEY=%s\n' "$secret" "$secret" \
  >"$work/run/.env"
check "a form feed and a NEL as line ends" "DEVICE_PID $hidden" "DRIVER_HOST $hidden" '"pid":"6119"' \
  "[server] Driver MCF démarré → http://127.0.0.1:"

# The configuration file's path is under the ProgramData that Wine sets for
# its processes: these cases run natively.
[ "$windows" = 1 ] && exit 0

printf 'DEVICE_PORT=COM7\rDRIVER_API_KEY=%s\r\n' "$secret" >"$config"
check "CR line ends in the configuration file" ", ligne 1 : retour chariot (CR)" "DEVICE_PORT $hidden" \
  '"configured":null'

printf 'DEVICE_VID=\rDRIVER_API_KEY=%s\nDEVICE_PID=61\xe2\x80\xa8DRIVER_API_KEY=%s\n' "$secret" "$secret" >"$config"
check "an emptied value and U+2028 in the configuration file" "DEVICE_VID $hidden" "DEVICE_PID $hidden" \
  '"vid":"03EB"' '"pid":"6119"'
