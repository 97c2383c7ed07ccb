#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer and runs them a few times: the
# blocking pool, the device runner and the simulated MCF run jobs on many
# threads at once. Extra gtest arguments pass through (e.g. a --gtest_filter).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/linux-tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" --target norvex_unit_tests -j "${JOBS:-4}"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$build/tests/norvex_unit_tests" --gtest_brief=1 --gtest_repeat=3 "$@"
