#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/CMakeLists.txt (preset fuzz: clang,
# the libraries instrumented, AddressSanitizer and UBSan), then runs each for
# the given number of seconds.
# Usage: scripts/fuzz.sh [SECONDS]   (default 30)
# NORVEX_FUZZ_CXX names another clang++ than the preset's.
# NORVEX_FUZZ_SIGNALS=1 runs each target under scripts/signal_storm.py.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
out=build/fuzz
runner=()
[ "${NORVEX_FUZZ_SIGNALS:-0}" != 1 ] || runner=(python3 "$PWD/scripts/signal_storm.py")

configure=(cmake --preset fuzz)
[ -z "${NORVEX_FUZZ_CXX:-}" ] || configure+=("-DCMAKE_CXX_COMPILER=$NORVEX_FUZZ_CXX")
"${configure[@]}" >/dev/null
cmake --build --preset fuzz -j 4
# Written at configure time: one line per target, its dictionary, seeds and
# further libFuzzer flags.
mapfile -t targets <"$out/fuzz_targets.txt"

status=0
for line in "${targets[@]}"; do
  IFS=$'\t' read -r target dict seeds options <<<"$line"
  read -ra extra <<<"$options"
  echo "== fuzz: $target (${seconds}s)"
  corpus="$out/corpus-$target"
  mkdir -p "$corpus"
  cp -n "$seeds"/* "$corpus/" 2>/dev/null || true
  if ! (cd "$out" && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
        "${runner[@]}" "./$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "${extra[@]}" -dict="$dict" "corpus-$target" 2>"$target.log"); then
    echo "FAILED: $target (log: $out/$target.log)"
    tail -40 "$out/$target.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done|signal_storm" "$out/$target.log" | tail -3 || true
  fi
done
exit $status
