#!/usr/bin/env bash
# Builds the JSON reader fuzz targets with libFuzzer, AddressSanitizer and
# UBSan (clang), then runs each for the given number of seconds.
# Usage: scripts/fuzz.sh [SECONDS]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
out=build/fuzz
mkdir -p "$out"

cxx=${NORVEX_FUZZ_CXX:-clang++}
launcher=()
command -v ccache >/dev/null && launcher=(ccache)
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -Wall -Wextra -Werror -Isrc -DFMT_HEADER_ONLY)
# The readers and what they use below them (portable files only).
library=($(ls src/base/*.cpp src/json/*.cpp src/invoice/*.cpp | grep -Ev '_(win|posix)\.cpp$'))

status=0
for target in body_reader_fuzz json_parse_fuzz; do
  echo "== fuzz: $target (${seconds}s)"
  # Objects one by one, so that ccache serves unchanged sources.
  objects=()
  for src in "${library[@]}" "fuzz/$target.cpp"; do
    obj="$out/$(basename "$src" .cpp).o"
    "${launcher[@]}" "$cxx" "${flags[@]}" -c "$src" -o "$obj"
    objects+=("$obj")
  done
  "$cxx" "${flags[@]}" "${objects[@]}" -o "$out/$target"

  corpus="$out/corpus-$target"
  mkdir -p "$corpus"
  cp -n fuzz/seeds/* "$corpus/" 2>/dev/null || true
  if ! (cd "$out" && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
        "./$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -dict=../../fuzz/json.dict "corpus-$target" 2>"$target.log"); then
    echo "FAILED: $target (log: $out/$target.log)"
    tail -40 "$out/$target.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$out/$target.log" | tail -2 || true
  fi
done
exit $status
