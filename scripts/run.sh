#!/usr/bin/env bash
# Sets up, builds and starts the program; it prints its home window URL.
# Without a configured backend the local stack starts with it (README).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh >&2
bash scripts/build.sh run >&2
exec bash scripts/start.sh "$@"
