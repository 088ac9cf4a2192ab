#!/usr/bin/env bash
# Builds Zestrel and runs it against the local relay on loopback. With no X display, starts a
# virtual one (Xvfb with a window manager, a compositor and a tray host) and a D-Bus session bus.
#
#   bash scripts/run.sh            # relay on 127.0.0.1:8787, phone page opened on this machine
#   bash scripts/run.sh --lan      # relay on the local network, so a phone on the same Wi-Fi can join
set -euo pipefail
cd "$(dirname "$0")/.."

port=8787
listen=127.0.0.1
public=""
if [[ "${1:-}" == "--lan" ]]; then
  listen=0.0.0.0
  ip=$(hostname -I 2>/dev/null | awk '{print $1}')
  [[ -n "$ip" ]] || { echo "no local network address found" >&2; exit 1; }
  public="http://$ip:$port"
fi
base="${public:-http://127.0.0.1:$port}"
ws="${base/http/ws}"

bash scripts/build.sh -DRELAY_WS_BASE="$ws" -DPHONE_BASE_URL="$base"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [[ -x build/relay/zestrel-relay ]]; then
  build/relay/zestrel-relay --listen "$listen" --port "$port" --public-base "$base" &
  pids+=($!)
fi

if [[ -z "${DISPLAY:-}" ]]; then
  export DISPLAY=:77
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xrandr --output screen --primary >/dev/null 2>&1 || true
  openbox >/dev/null 2>&1 & pids+=($!)
  xcompmgr >/dev/null 2>&1 & pids+=($!)
  trayer --edge top --align right --widthtype request --height 32 >/dev/null 2>&1 & pids+=($!)
  echo "virtual display $DISPLAY (screenshot: DISPLAY=$DISPLAY import -window root shot.png)"
fi

echo "phone page: $base  (the pairing window shows the code and the QR link)"
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  dbus-run-session -- build/src/zestrel; exit $?
fi
build/src/zestrel
