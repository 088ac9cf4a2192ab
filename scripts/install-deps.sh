#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Zestrel need, then makes sure a
# Node.js of version 20 or newer is at hand (scripts/node-env.sh: the system's when it is new
# enough, else Node's official binaries in .tools/node).
# Safe to run again: it only calls apt-get or npm when something is missing.
set -euo pipefail

PACKAGES=(
  # host build
  cmake g++ pkg-config make
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxi-dev libxtst-dev libxrandr-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev
  # host build, Wayland backend: layer-shell overlay, StatusNotifierItem tray, protocol code
  # (wayland-scanner is in libwayland-bin; KWin's fake input in plasma-wayland-protocols)
  libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols libxkbcommon-dev
  libgtk-layer-shell-dev libayatana-appindicator3-dev
  # relay build (hiredis: the cluster mode's link to Redis)
  libboost-dev libboost-system-dev libssl-dev libhiredis-dev
  # relay tests (a throw-away TLS certificate)
  openssl
  # pages (Debian 12's Node 18 only serves to install a newer one, see scripts/node-env.sh)
  nodejs npm
  # headless run and tests
  xvfb x11-utils x11-xserver-utils xdotool openbox xcompmgr trayer imagemagick
  dbus dbus-x11 chromium procps
  # Wayland tests: headless sway (with grim for screenshots), KWin and mutter, Xwayland, and a real
  # LibreOffice Impress slideshow on the GTK toolkit (native Wayland) as the presentation program;
  # gdbus reads the tray icon's item and menu from the session bus
  sway grim kwin-wayland mutter xwayland libreoffice-impress libreoffice-gtk3 libglib2.0-bin
  # product tests: a network namespace with its own loopback (ip)
  iproute2
  # product benchmark: when the screen changes (XDamage) and the self-check's window read-back
  libxdamage-dev libxfixes-dev
  # Windows program: mingw-w64 cross build (posix threads), its tests under Wine, and the test
  # helper that makes RandR monitors for Wine (Xinerama)
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 libxinerama-dev
  # Windows installer (NSIS); the WebView2 SDK comes from NuGet through the machine's .NET SDK
  # (cmake/webview2-sdk.cmake)
  nsis
  # Debian packages and their checks (dpkg-shlibdeps and file for CPack's dependency scan,
  # desktop-file-validate, appstreamcli, systemd-analyze)
  dpkg-dev file desktop-file-utils appstream systemd
  # relay cluster: its engine (Redis) for the cluster tests and scripts/relay-cluster.sh
  redis-server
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

# Node.js 20 or newer, checked before anything uses it.
source "$(dirname "$0")/node-env.sh"
zestrel_node_setup
