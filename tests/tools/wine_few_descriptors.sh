#!/usr/bin/env bash
# Runs a Windows program of the build under Wine with a wineserver that may
# hold only a few file descriptors, so that the program can use up the
# server's handles for sockets:
#   wine_few_descriptors.sh <prefix> <descriptors> <program> [arguments...]
# The prefix is the caller's own (created on first use): its wineserver is
# restarted with the lower limit, which would disturb anything else running in
# it. Runs on one prefix are serialised by a lock; the server is ended after
# the run. The program's output is shown and its exit code returned.
set -u
export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
descriptors=$2
shift 2
mkdir -p "$(dirname "$WINEPREFIX")"
root=$(cd "$(dirname "$0")/../.." && pwd)
# Not $WINEPREFIX.lock: the prefix's creation takes that one.
exec 9>"$WINEPREFIX.runs.lock"
flock 9
out=$(mktemp)
# 9>&-: nothing that lives on may inherit the lock.
stop_server() { wineserver -k </dev/null >/dev/null 2>&1 9>&-; wineserver -w </dev/null >/dev/null 2>&1 9>&-; }
trap 'stop_server; rm -f "$out"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$root/scripts/wine-prefix" 9>&- || exit 1
stop_server  # one left by an interrupted run
# Kept 5 s after its last process: long enough for the program to reach it,
# and it ends by itself should this script be killed before its clean-up.
(ulimit -n "$descriptors" && exec wineserver -p5) </dev/null >/dev/null 2>&1 9>&-
# The prefix's background processes (service manager, device host) are up
# before the program starts: started by its first socket instead, they would
# take and give back descriptors while the program counts on them.
wineboot </dev/null >/dev/null 2>&1 9>&-
# The output goes through a file: a Wine background process started by the
# program would hold a pipe open after the program's end.
wine "$@" </dev/null >"$out" 2>&1 9>&-
code=$?
cat "$out"
exit "$code"
