#!/usr/bin/env bash
# Installs what the native driver needs, builds it (the program alone, no
# tests) and runs it in the foreground. The simulated MCF is on unless MCF_MOCK
# is already set (MCF_MOCK=0 for a real device). Each step is quiet when it
# works; when one fails, its output is shown and the script stops.
set -euo pipefail
cd "$(dirname "$0")/.."

# step <what> <command...>
step() {
  local what=$1 out
  shift
  echo "run.sh: $what" >&2
  out=$(mktemp)
  if ! "$@" >"$out" 2>&1; then
    cat "$out" >&2
    rm -f "$out"
    echo "run.sh: $what failed ($*)" >&2
    exit 1
  fi
  rm -f "$out"
}

step "setup" bash scripts/setup.sh run
step "configure" cmake --preset run
step "build" cmake --build --preset run
export MCF_MOCK="${MCF_MOCK:-1}"
exec build/run/norvex --driver-only "$@"
