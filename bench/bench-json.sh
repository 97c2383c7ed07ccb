#!/usr/bin/env bash
# Builds (preset linux, with the other benchmarks) and runs the JSON reader
# benchmark. Extra arguments go to the benchmark program, e.g.
# --benchmark_filter=Invoice.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
if ! cmake --build --preset linux --target help | grep -q '^body_reader_bench:'; then
  echo "bench-json: Google Benchmark or nlohmann-json is missing (scripts/setup.sh bench)" >&2
  exit 1
fi
cmake --build --preset linux --target body_reader_bench -j 4
./build/linux/bench/body_reader_bench "$@"
