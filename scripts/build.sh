#!/usr/bin/env bash
# Builds the pages into ui/dist and the program into build/.
#   scripts/build.sh [all|ui|program]      (default: all)
# Run scripts/setup.sh first (test.sh and run.sh do).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build_ui() {
  (cd ui && npm run --silent build -- --logLevel warn)
}

build_program() {
  # Let ccache reuse objects across checkouts in other folders (CI clones).
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  if [[ ! -f build/CMakeCache.txt ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build build
}

case "${1:-all}" in
  # The program serves ui/dist, so the pages come first.
  all) build_ui; build_program ;;
  ui) build_ui ;;
  program) build_program ;;
  *) echo "usage: $0 [all|ui|program]" >&2; exit 2 ;;
esac
