#!/usr/bin/env bash
# Fuzzes the two readers of outside bytes: the recovery journal reader and
# the coach answer stream's event reader. Each libFuzzer target is built
# with clang, AddressSanitizer and UndefinedBehaviorSanitizer in its own
# folder (build-fuzz/, build-fuzz-sse/), then both run side by side for
# FUZZ_SECONDS (default 60). Fails on a crash, a leak, a hang (one input
# running past 10 s) or a sanitizer report; the input that did it is left in
# the target's folder as crash-*, leak-* or timeout-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds="${FUZZ_SECONDS:-60}"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# build <source folder> <build folder>
build() {
  local source="$1" build="$2"
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
  fi
  cmake --build "$build"
}

# fuzz <source folder> <build folder> <target> <largest input>
fuzz() {
  local source="$1" build="$2" target="$3" max_len="$4"
  # The corpus grows across runs in <build>/corpus; the seeds are read only.
  mkdir -p "$build/corpus"
  (cd "$build" && "./$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 corpus "../$source/seeds")
}

build tests/history/fuzz build-fuzz
build tests/coach/fuzz build-fuzz-sse

# Both run at once (libFuzzer uses one core each); each one's output is
# shown whole once it ends.
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
fuzz tests/history/fuzz build-fuzz recovery_reader_fuzz 65536 >"$logs/journal" 2>&1 &
journal=$!
fuzz tests/coach/fuzz build-fuzz-sse sse_reader_fuzz 65536 >"$logs/sse" 2>&1 &
sse=$!
status=0
wait "$journal" || status=1
echo "--- recovery journal reader ---"
cat "$logs/journal"
wait "$sse" || status=1
echo "--- coach answer stream reader ---"
cat "$logs/sse"
exit "$status"
