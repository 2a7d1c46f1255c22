#!/usr/bin/env bash
# Installs every system package Velmo needs to build, run and test, and the page's npm packages.
# Safe to run again: apt-get and npm ci skip what is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev libbrotli-dev zlib1g-dev
  libgtest-dev libgmock-dev
  libsqlite3-dev libsodium-dev libcpp-httplib-dev
  xvfb xauth dbus dbus-x11 at-spi2-core jwm
  imagemagick librsvg2-bin x11-apps xdotool
  chromium
  fonts-noto-color-emoji
  nodejs npm
  procps psmisc python3 iproute2 util-linux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node may come from outside Debian (a newer build already on PATH); then the Debian one is not needed.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do case "$p" in nodejs|npm) ;; *) filtered+=("$p");; esac; done
  missing=("${filtered[@]}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f web/package-lock.json ]; then
  (cd web && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; })
fi
