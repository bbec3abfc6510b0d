#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root, without
# prompts. Safe to run again: a machine that has everything is left alone
# and the run takes a moment.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

say() { printf 'setup: %s\n' "$*" >&2; }

apt_packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev nlohmann-json3-dev
  libssl-dev libbrotli-dev libre2-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libkissfft-dev
  libglib2.0-dev libsecret-1-dev libpng-dev gnome-keyring dbus dbus-bin
  libpulse-dev pulseaudio pulseaudio-utils espeak-ng sox openssl python3-onnx
  libsodium-dev libarchive-dev minisign clang libclang-rt-14-dev
  libx11-dev libxrandr-dev libxext-dev libswscale-dev libjpeg62-turbo-dev xvfb xdotool
  chromium
  # Native windows: GTK 3 and WebKitGTK (its sandbox runs on bubblewrap);
  # their tests drive the pages with WebKitGTK's WebDriver under Xvfb and a
  # window manager, and read the windows with xprop.
  libgtk-3-dev libwebkit2gtk-4.1-dev bubblewrap webkit2gtk-driver openbox x11-utils
  # The tray icon: an application indicator (StatusNotifierItem, its menu
  # exported by libdbusmenu-gtk).
  libayatana-appindicator3-dev
  # The folder dialog of the Markdown export.
  zenity
  # The pages' languages and every transcript language's own name
  # (Arabic, Indic, Thai, Hebrew, CJK scripts …) in Chromium.
  fonts-noto-core fonts-noto-cjk
)

# The machine's Node.js may come from another archive whose nodejs package
# already carries npm and conflicts with Debian's npm package, so Node is
# judged by its commands, not by package names.
if ! command -v node >/dev/null 2>&1; then
  apt_packages+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
  apt_packages+=(npm)
fi

# One dpkg-query for all: a package it does not list is not installed.
declare -A installed=()
while IFS=$'\t' read -r package status; do
  if [[ "$status" == "install ok installed" ]]; then installed["$package"]=1; fi
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${apt_packages[@]}" 2>/dev/null || true)

missing=()
for package in "${apt_packages[@]}"; do
  [[ -n "${installed[$package]:-}" ]] || missing+=("$package")
done

if ((${#missing[@]} > 0)); then
  say "installing ${missing[*]}"
  as_root=()
  if [[ "$(id -u)" != 0 ]]; then
    command -v sudo >/dev/null 2>&1 || { say "need root (or sudo) to install packages"; exit 1; }
    as_root=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q "${missing[@]}"
fi

node -e '
  const [major, minor] = process.versions.node.split(".").map(Number);
  if (major < 20 || (major === 20 && minor < 19)) {
    console.error(`setup: Node.js ${process.versions.node} is too old for the UI build (needs 20.19 or newer)`);
    process.exit(1);
  }'

# npm ci wipes and reinstalls node_modules, so it runs only when the lock
# file differs from the one the installed tree came from.
npm_install() {
  local dir="$1"
  [[ -f "$dir/package-lock.json" ]] || return 0
  local stamp="$dir/node_modules/.briva-lock.sha256"
  local wanted
  wanted="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$wanted" ]]; then
    return 0
  fi
  say "npm ci in $dir"
  (cd "$dir" && npm ci --no-audit --no-fund "${@:2}")
  printf '%s\n' "$wanted" >"$stamp"
}

npm_install ui
npm_install local-stack
npm_install tests/browser
npm_install tests/config
# The ONNX Runtime library and the voice-activity model ship inside npm
# packages; install scripts stay off (onnxruntime-node's would fetch GPU
# libraries from outside the registry). The build checks both files' digests.
ONNXRUNTIME_NODE_INSTALL=skip npm_install resources/onnx --ignore-scripts
