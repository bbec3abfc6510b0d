#!/usr/bin/env bash
# Sets up, builds and starts the program; it prints its home window URL.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh >&2
bash scripts/build.sh >&2

program=build/src/app/briva-assistant

# The sign-in is kept in the Secret Service, which lives on the D-Bus
# session bus. A machine without a desktop session has none: the program
# then gets a private bus with gnome-keyring's secrets component. Nothing
# unlocks a keyring there, so secrets stay in its in-memory session
# collection and a sign-in lasts until the program ends.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && ! -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus" ]] &&
  command -v dbus-run-session >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null 2>&1; then
  exec dbus-run-session -- bash -c 'gnome-keyring-daemon --start --components=secrets >/dev/null; exec "$@"' run "$program" "$@"
fi
exec "$program" "$@"
