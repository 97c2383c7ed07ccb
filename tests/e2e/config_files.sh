#!/usr/bin/env bash
# Configuration files that cannot be read, or whose values outgrow what the
# environment holds or the file's bound, or that are full of lines the driver
# cannot use, never stop the start: the driver serves within seconds, its
# resident memory stays small meanwhile, the lines that can be applied are,
# and a handful of warnings say what was not.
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

# check_start <case>: the driver started from $work/run serves, never holding
# more than 1 GiB on the way (the faults read without end or doubled a value
# to gigabytes), and has taken DEVICE_PORT=COM7 from the file that can be read.
check_start() {
  local name=$1 port rss deadline=$((SECONDS + 60))
  port=$(free_port)
  (cd "$work/run" && MCF_MOCK=1 NO_COLOR=1 DRIVER_PORT=$port ProgramData=$work/pd/ \
    run_norvex "$bin" "$windows" --driver-only) >"$log" 2>&1 &
  pid=$!
  for (( ; ; )); do
    curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
    kill -0 "$pid" 2>/dev/null || { pid=; fail "$name: the driver ended before serving"; }
    if [ "$windows" != 1 ]; then
      rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
      if [ "${rss:-0}" -gt 1048576 ]; then
        kill -9 "$pid"
        fail "$name: $rss kB resident during start-up"
      fi
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "$name: not serving after 60 s"
    sleep 0.1
  done
  grep -qF "[init] MCF VID:PID = 03EB:6119 (port fixé : COM7)" "$log" || fail "$name: the readable lines were not applied"
  if [ -n "${2:-}" ]; then
    grep -qF -- "$2" "$log" || fail "$name: no warning \"$2\""
  fi
  local warnings
  warnings=$(grep -c "WARN.*\[init\] Fichier" "$log")
  [ "$warnings" -le 14 ] || fail "$name: $warnings warnings about the files' lines"
  kill "$pid"
  wait "$pid" 2>/dev/null
  pid=
  rm -rf "$config" "$work/run/.env"
  echo "ok ($name)"
}

# Each line doubles the one before it, thirty times over a 1 KiB value: the
# lines past the limit are skipped and the line after them applies.
{
  printf 'V0=%s\n' "$(head -c 1024 /dev/zero | tr '\0' x)"
  for i in $(seq 1 30); do printf 'V%d=$V%d${V%d}\n' "$i" $((i - 1)) $((i - 1)); done
  echo DEVICE_PORT=COM7
} >"$work/run/.env"
check_start "doubling substitutions"

# A 1,000-byte value, a line of 30 of it, and 2,000 lines that each take
# that line: a file of 20 KiB that would set 60 MB, each value under the
# environment's limit on either system. Reading stops at the file's bound.
{
  echo DEVICE_PORT=COM7
  printf 'A=%s\n' "$(head -c 1000 /dev/zero | tr '\0' x)"
  printf 'Z='
  for i in $(seq 1 30); do printf '${A}'; done
  echo
  for i in $(seq 1 2000); do printf 'K%d=$Z\n' "$i"; done
} >"$work/run/.env"
check_start "2,000 lines of 30 kB each" "dépassent 4 Mio au total ; cette ligne et toutes les suivantes sont ignorées"

# The configuration file's path is under the ProgramData that Wine sets for
# its processes: these cases run natively.
[ "$windows" = 1 ] && exit 0

echo DEVICE_PORT=COM7 >"$work/run/.env"
mkdir "$config"
check_start "a folder at the configuration file's path"

echo DEVICE_PORT=COM7 >"$work/run/.env"
mkfifo "$config"
check_start "a FIFO at the configuration file's path"

echo DEVICE_PORT=COM7 >"$work/run/.env"
ln -s /dev/zero "$config"
check_start "/dev/zero at the configuration file's path"

echo DEVICE_PORT=COM7 >"$config"
ln -s /proc/self/mem "$work/run/.env"
check_start "a working-directory .env whose read fails"

# 100,000 lines that are not settings at all, then the one that is: a dozen
# are named and the rest counted.
{
  for i in $(seq 1 100000); do echo "line $i of some text"; done
  echo DEVICE_PORT=COM7
} >"$config"
check_start "100,000 lines without =" "99988 autres lignes signalées"

# One value of 5 MB, too long for the environment: that line alone is
# skipped, and the file is read on below it.
{
  printf 'NORVEX_BIG=%s\n' "$(head -c 5000000 /dev/zero | tr '\0' x)"
  echo DEVICE_PORT=COM7
} >"$config"
check_start "a 5 MB value in the configuration file" ", ligne 1 ignorée : valeur trop longue pour l'environnement"
