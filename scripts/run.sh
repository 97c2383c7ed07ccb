#!/usr/bin/env bash
# Builds the native driver if needed and runs it in the foreground. The
# simulated MCF is on unless MCF_MOCK is already set (MCF_MOCK=0 for a real device).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
cmake --preset linux >/dev/null
cmake --build --preset linux >/dev/null
export MCF_MOCK="${MCF_MOCK:-1}"
exec build/linux/norvex --driver-only "$@"
