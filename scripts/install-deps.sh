#!/usr/bin/env bash
# Installs the Debian packages that Zestrel needs for the named purposes, then makes sure a Node.js
# of version 20 or newer is at hand (scripts/node-env.sh: the system's when it is new enough, else
# Node's official binaries in .tools/node).
#
#   bash scripts/install-deps.sh [PURPOSE...]
#     build    building the program, the relay and the host's tests (the default)
#     run      building and running the program on a virtual display (scripts/run.sh); no tests
#     test     everything the test command's Linux suites need (scripts/test.sh)
#     windows  the Windows cross build and its tests under Wine (scripts/test-windows.sh)
#     package  the Debian packages (scripts/package.sh); no tests
#
# Safe to run again: it only calls apt-get or npm when something is missing. It never leaves a
# service started or enabled (see scripts/apt-env.sh).
set -euo pipefail
source "$(dirname "$0")/apt-env.sh"

# Building the program and the relay, whatever the purpose.
BASE=(
  cmake g++ pkg-config make ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxi-dev libxtst-dev libxrandr-dev libxfixes-dev
  nlohmann-json3-dev
  # the Wayland backend: layer-shell overlay, StatusNotifierItem tray, protocol code (wayland-scanner
  # is in libwayland-bin; KWin's fake input in plasma-wayland-protocols)
  libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols libxkbcommon-dev
  libgtk-layer-shell-dev libayatana-appindicator3-dev
  # relay (hiredis: the cluster mode's link to Redis; liburing: batched socket calls)
  libboost-dev libboost-system-dev libssl-dev libhiredis-dev liburing-dev
  # pages (Debian 12's Node 18 only serves to install a newer one, see scripts/node-env.sh)
  nodejs npm
)
# The host's unit tests (built by build.sh; run.sh and package.sh build them only when present).
TESTS_BUILD=(libgtest-dev libgmock-dev)
# A virtual display with a window manager, a compositor and a tray host, a session bus, and `ip`
# for run.sh --lan.
RUN=(xvfb x11-utils x11-xserver-utils openbox xcompmgr trayer dbus-daemon iproute2)
# Debian packages and their checks (dpkg-shlibdeps and file for CPack's dependency scan,
# desktop-file-validate, appstreamcli, systemd-analyze).
PACKAGE=(dpkg-dev file desktop-file-utils appstream systemd)
TEST=(
  "${TESTS_BUILD[@]}" "${RUN[@]}" "${PACKAGE[@]}"
  # relay tests (a throw-away TLS certificate)
  openssl
  # end-to-end tests: key injection, screenshots, the phone as Chromium, process checks
  xdotool imagemagick dbus dbus-x11 chromium procps
  # product benchmark and its self-check: when the screen changes (XDamage)
  libxdamage-dev
  # Wayland tests: headless sway (with grim for screenshots), KWin and mutter, Xwayland, and a real
  # LibreOffice Impress slideshow on the GTK toolkit (native Wayland) as the presentation program;
  # gdbus reads the tray icon's item and menu from the session bus
  sway grim kwin-wayland mutter xwayland libreoffice-impress libreoffice-gtk3 libglib2.0-bin
  # GNOME's RemoteDesktop portal on headless mutter (the portal asks for the slide keys)
  xdg-desktop-portal xdg-desktop-portal-gnome
  # relay cluster tests: their engine (Redis; redis-cli makes the Redis Cluster); its service stays off
  redis-server redis-tools
)
# The Windows program: mingw-w64 cross build (posix threads; GoogleTest from Debian's sources), its
# tests under Wine on a virtual display, and the test helper that makes RandR monitors for Wine
# (Xinerama); the installer (NSIS). The WebView2 SDK comes from NuGet through the .NET SDK, which
# Debian does not package (cmake/webview2-sdk.cmake).
WINDOWS=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 libxinerama-dev nsis
  libgtest-dev xvfb x11-utils xdotool procps
)

purposes=("$@")
((${#purposes[@]})) || purposes=(build)
wanted=("${BASE[@]}")
for purpose in "${purposes[@]}"; do
  case "$purpose" in
    build) wanted+=("${TESTS_BUILD[@]}") ;;
    run) wanted+=("${RUN[@]}") ;;
    test) wanted+=("${TEST[@]}") ;;
    windows) wanted+=("${WINDOWS[@]}") ;;
    package) wanted+=("${PACKAGE[@]}") ;;
    *) echo "install-deps.sh: unknown purpose '$purpose' (build, run, test, windows, package)" >&2; exit 2 ;;
  esac
done

mapfile -t missing < <(zestrel_apt_missing $(printf '%s\n' "${wanted[@]}" | sort -u))

# node and npm may come from outside Debian on a developer machine; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]+"${missing[@]}"}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  zestrel_apt_install "${missing[@]}"
fi

# Node.js 20 or newer, checked before anything uses it.
source "$(dirname "$0")/node-env.sh"
zestrel_node_setup
