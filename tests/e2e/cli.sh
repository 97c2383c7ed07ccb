#!/usr/bin/env bash
# The command line: help, version, and the errors that end with code 2.
set -u
bin=$(realpath "$1")
windows=${2:-}
source "$(dirname "$0")/common.bash"
work=$(mktemp -d)
log=$work/out.log
trap 'rm -rf "$work"' EXIT
cd "$work"

expect_code() {  # expect_code <code> args...
  local want=$1
  shift
  (run_norvex "$bin" "$windows" "$@") >"$log" 2>&1 </dev/null
  local got=$?
  [ "$got" = "$want" ] || fail "norvex $* exited with $got, expected $want"
}

expect_code 0 --help
for text in "Norvex unified binary" "[OPTIONS]" "Print help" "Print version" \
  "Run as Windows Service (driver only, for SCM)" "Run driver only (interactive mode, for debugging)"; do
  grep -qF -- "$text" "$log" || fail "help lacks: $text"
done
expect_code 0 -h
expect_code 0 --version
[ "$(tr -d '\r' <"$log")" = "norvex 1.0.0" ] || fail "version line: $(cat "$log")"
expect_code 0 -V

for args in "--driver-only --driver-only" "--service --service" "--bogus" "extra" "--service=1" \
  "--driver-only=true" "-x" "--help=1" "-h=1" "--version=1" "-V=1" "--help=" "--version=true"; do
  # shellcheck disable=SC2086
  expect_code 2 $args
  grep -qi "error" "$log" || fail "no parser message for: $args"
done

# The service mode outside the service control manager (and on Linux, where
# there is none) ends at once with code 1; --service wins over --driver-only.
expect_code 1 --service
expect_code 1 --driver-only --service
[ "$windows" = 1 ] || expect_code 1
echo ok
