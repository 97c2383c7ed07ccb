#!/usr/bin/env bash
# The examples of the integrators' reference (docs/http-api.md,
# docs/cloud-link.md and docs/settings.md) played against the driver with the
# simulated MCF and a stand-in platform, and its settings examples against
# drivers started on those files: a documented answer, reply or start-up line
# that the driver no longer gives fails here.
set -u
bin=$(realpath "$1")
windows=${2:-0}
source "$(dirname "$0")/common.bash"
exec python3 "$root/tests/tools/doc_examples.py" "$bin" "$windows" "$root/docs/http-api.md" "$root/docs/cloud-link.md" \
  "$root/docs/settings.md"
