#!/usr/bin/env bash
# The example exchanges of the integrators' reference (docs/http-api.md and
# docs/cloud-link.md) played against the driver with the simulated MCF and a
# stand-in platform: a documented answer that the driver no longer gives
# fails here.
set -u
bin=$(realpath "$1")
windows=${2:-0}
source "$(dirname "$0")/common.bash"
exec python3 "$root/tests/tools/doc_examples.py" "$bin" "$windows" "$root/docs/http-api.md" "$root/docs/cloud-link.md"
