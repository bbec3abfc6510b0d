#!/usr/bin/env bash
# Sets up, builds and runs every test suite: the program's (CTest), the
# pages' (Vitest, plus a type check), the local stack's (node --test) and the
# pages against the running program in Chromium (node --test).
# Every suite runs even when another fails; the exit status is non-zero if
# any step failed or was skipped.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The suites' parallelism follows the cores up to eight: each browser test
# file runs a program, a browser and peers, each page worker a DOM, and their
# memory, not the cores, would bound a larger machine.
cores=$(nproc)
if ((cores > 8)); then cores=8; fi

summary=()
details=()  # lines a step adds under its own in the summary
failed=0

step() {
  local name="$1"
  shift
  printf '\n=== %s ===\n' "$name"
  local status=0 began=$SECONDS
  details=()
  "$@" || status=$?
  local took="$((SECONDS - began)) s"
  if ((status == 0)); then
    summary+=("ok       $name ($took)")
  else
    summary+=("FAILED   $name (exit $status, $took)" "${details[@]}")
    failed=1
  fi
  return "$status"
}

# Runs a node --test suite, and names its failed tests in the summary: the
# long output may be cut.
node_suite() {
  local output status=0
  output="$(mktemp)"
  node --test "$@" 2>&1 | tee "$output" || status=$?
  while IFS= read -r failed_test; do
    details+=("           ${failed_test}")
  done < <(grep -E '^not ok [0-9]+ - ' "$output" | sed -E 's/^not ok [0-9]+ - //')
  rm -f "$output"
  return "$status"
}

# The pages' tests, naming the failed files (and files that left errors
# behind) in the summary.
ui_suite() {
  local output status=0
  output="$(mktemp)"
  # A worker per core: Vitest's default leaves one core to its main process,
  # which mostly waits (on two cores, half the speed).
  (cd ui && npm test --silent -- --reporter=default --no-color --maxWorkers="$cores") 2>&1 | tee "$output" || status=$?
  while IFS= read -r failed_file; do
    details+=("           ${failed_file}")
  done < <(grep -oE '^ *(FAIL +[^ ]+|This error originated in "[^"]+")' "$output" | sed -E 's/^ +//' | sort -u)
  rm -f "$output"
  return "$status"
}

skip() {
  summary+=("SKIPPED  $1 ($2)")
  failed=1
}

finish() {
  printf '\n=== summary ===\n'
  printf '%s\n' "${summary[@]}"
  if ((failed)); then
    echo "test.sh: FAILED after $SECONDS s"
    exit 1
  fi
  echo "test.sh: all steps ok in $SECONDS s"
  exit 0
}

if ! step "setup" bash scripts/setup.sh; then
  finish
fi

# Pages first: the program serves ui/dist.
step "ui build" bash scripts/build.sh ui

program_built=0
if step "program build" bash scripts/build.sh program; then
  program_built=1
  # Two tests per core: most of the time goes to tests that wait on their
  # peers, timers and child programs.
  if ! step "program tests (ctest)" \
    ctest --test-dir build --output-on-failure --no-tests=error -j"$(( cores * 2 ))" --timeout 300; then
    # Name the failures in the summary too: the long output may be cut.
    while IFS= read -r failed_test; do
      summary+=("           ${failed_test#*:}")
    done < <(cat build/Testing/Temporary/LastTestsFailed.log 2>/dev/null)
  fi
else
  skip "program tests (ctest)" "program build failed"
fi

step "ui typecheck" bash -c 'cd ui && npm run --silent typecheck'
step "ui tests (vitest)" ui_suite
step "local stack tests (node --test)" node_suite local-stack/
# The built program and pages in Chromium, all on 127.0.0.1.
if ((program_built)); then
  # The browser tests mostly wait on the program, the browser and the peers:
  # two files at a time even on two cores (node's default there is one).
  browser_files=$(( cores > 2 ? cores - 1 : 2 ))
  step "browser tests (node --test, chromium)" node_suite --test-concurrency="$browser_files" tests/browser/
else
  skip "browser tests (node --test, chromium)" "program build failed"
fi

step "reader fuzzing: recovery journal, coach answer stream (libFuzzer, 60 s each)" bash scripts/fuzz.sh
finish
