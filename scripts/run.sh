#!/usr/bin/env bash
# Sets up, builds and starts the program; it prints its home window URL.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh >&2
bash scripts/build.sh >&2
exec build/src/app/briva-assistant "$@"
