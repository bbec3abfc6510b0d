#!/usr/bin/env bash
# Starts the built program as the run command does, without setting up or
# building: the local stack when no backend is configured (see
# local-stack/start.mjs) and, on a machine without a desktop session, a
# private Secret Service.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

program="${BRIVA_ASSISTANT_PROGRAM:-$PWD/build/src/app/briva-assistant}"
log="${BRIVA_LOCAL_STACK_LOG:-$PWD/build/local-stack.log}"
mkdir -p "$(dirname "$log")"
launch=(node local-stack/start.mjs --log "$log" -- "$program" "$@")

# The sign-in is kept in the Secret Service, which lives on the D-Bus
# session bus. A machine without a desktop session has none: the program
# then gets a private bus with gnome-keyring's secrets component. Nothing
# unlocks a keyring there, so secrets stay in its in-memory session
# collection and a sign-in lasts until the program ends. The daemons'
# start-up chatter goes to the log, not the console.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && ! -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus" ]] &&
  command -v dbus-run-session >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null 2>&1; then
  # The bus and keyring daemons write to the log; the program gets the
  # console's stderr back (kept on descriptor 3 meanwhile).
  exec 3>&2
  exec dbus-run-session -- bash -c 'gnome-keyring-daemon --start --components=secrets >/dev/null; exec "$@" 2>&3 3>&-' \
    start "${launch[@]}" 2>>"$log"
fi
exec "${launch[@]}"
