#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Zestrel need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

PACKAGES=(
  # host build
  cmake g++ pkg-config make
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxi-dev libxtst-dev libxrandr-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev
  # relay build
  libboost-dev libboost-system-dev libssl-dev
  # relay tests (a throw-away TLS certificate)
  openssl
  # pages
  nodejs npm
  # headless run and tests
  xvfb x11-utils x11-xserver-utils xdotool openbox xcompmgr trayer imagemagick
  dbus dbus-x11 chromium procps
  # product tests: a network namespace with its own loopback (ip)
  iproute2
  # relay fuzzing (scripts/fuzz-relay.sh, not part of the tests): clang with libFuzzer and sanitizers
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# node and npm may come from outside Debian on a developer machine; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
