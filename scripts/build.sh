#!/usr/bin/env bash
# Builds the pages into ui/dist and the program into build/.
#   scripts/build.sh [all|ui|program|run]      (default: all)
# `run` builds what the run command needs: the pages only when their inputs
# changed since the last page build, and only the program's target.
# Run scripts/setup.sh first (test.sh and run.sh do).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Beside the build, not in ui/dist: everything there is packed into the program.
ui_stamp=build/ui-inputs.sha256

# One digest over the names and contents of everything the page build reads
# (sources, pages, configuration, the installed packages' lock).
ui_inputs_digest() {
  (
    cd ui
    inputs=()
    for input in src public *.html *.json *.ts node_modules/.package-lock.json; do
      [[ -e "$input" ]] && inputs+=("$input")
    done
    find "${inputs[@]}" -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
  ) | sha256sum | cut -d' ' -f1
}

build_ui() {
  local digest
  digest="$(ui_inputs_digest)"
  (cd ui && npm run --silent build -- --logLevel warn)
  mkdir -p "$(dirname "$ui_stamp")"
  printf '%s\n' "$digest" >"$ui_stamp"
}

build_ui_if_changed() {
  if [[ -f "$ui_stamp" && -f ui/dist/home.html && "$(cat "$ui_stamp")" == "$(ui_inputs_digest)" ]]; then
    return 0
  fi
  build_ui
}

configure() {
  # Let ccache reuse objects across checkouts in other folders (CI clones).
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  if [[ ! -f build/CMakeCache.txt ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
}

build_program() {
  configure
  cmake --build build
}

build_for_run() {
  configure
  cmake --build build --target briva-assistant
}

case "${1:-all}" in
  # The program serves ui/dist, so the pages come first.
  all) build_ui; build_program ;;
  ui) build_ui ;;
  program) build_program ;;
  run) build_ui_if_changed; build_for_run ;;
  *) echo "usage: $0 [all|ui|program|run]" >&2; exit 2 ;;
esac
