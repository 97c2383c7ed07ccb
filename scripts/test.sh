#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: the
# native ones under AddressSanitizer/UBSan, the Windows ones under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh test

# Every library exports all of src/, so only this check stops an include that
# climbs the layers; it fails the run before anything is built.
echo "== layering (includes against src/CMakeLists.txt)"
python3 scripts/check_layers.py || { echo "SOME TESTS FAILED (layering)"; exit 1; }

echo "== native build (ASan + UBSan)"
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan -j "$jobs"

echo "== native build (ThreadSanitizer, concurrency tests)"
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j "$jobs"

echo "== Windows build (mingw-w64)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

export WINEPREFIX="$root/build/wineprefix" WINEARCH=win64 WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
echo "== native tests"
ctest --preset linux-asan -j "$jobs" || status=1
echo "== concurrency tests (ThreadSanitizer)"
ctest --preset linux-tsan || status=1
echo "== Windows tests (Wine)"
# Start the prefix once, before tests run side by side.
scripts/wine-run cmd /c exit </dev/null >/dev/null 2>&1 || true
ctest --preset windows -j "$jobs" || status=1

if [ -x scripts/fuzz.sh ] && [ "${NORVEX_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzzers (short fixed runs)"
  bash scripts/fuzz.sh "${NORVEX_FUZZ_SECONDS:-30}" || status=1
fi

[ $status -eq 0 ] && echo "ALL TESTS PASSED" || echo "SOME TESTS FAILED"
exit $status
