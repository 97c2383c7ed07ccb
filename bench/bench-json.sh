#!/usr/bin/env bash
# Builds and runs the JSON reader benchmark (Release, outside the main build).
# Extra arguments go to the benchmark program, e.g. --benchmark_filter=Invoice.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S bench/json -B build/bench-json -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build/bench-json -j 4
./build/bench-json/body_reader_bench "$@"
