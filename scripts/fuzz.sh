#!/usr/bin/env bash
# Fuzzes the recovery journal reader: builds its libFuzzer target with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, then runs
# it for FUZZ_SECONDS (default 60). Fails on a crash, a leak, a hang (one
# input running past 10 s) or a sanitizer report; the input that did it is
# left in build-fuzz/ as crash-*, leak-* or timeout-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds="${FUZZ_SECONDS:-60}"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

if [[ ! -f build-fuzz/CMakeCache.txt ]]; then
  cmake -S tests/history/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
fi
cmake --build build-fuzz

# The corpus grows across runs in build-fuzz/corpus; the seeds are read only.
mkdir -p build-fuzz/corpus
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-fuzz
./recovery_reader_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 corpus ../tests/history/fuzz/seeds
