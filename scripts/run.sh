#!/usr/bin/env bash
# Builds Zestrel and runs it against the local relay. With neither an X display nor a Wayland
# session, starts a virtual X display (Xvfb
# with a window manager, a compositor and a tray host); with no D-Bus session bus, starts one.
#
#   bash scripts/run.sh                  # relay on 127.0.0.1:8787, phone page opened on this machine
#   bash scripts/run.sh --lan            # relay on this machine's network address (the default route's)
#   bash scripts/run.sh --lan 192.168.1.20   # ... on this address (IPv4 or IPv6)
#   bash scripts/run.sh --port 8790      # another port, when 8787 is taken
#
# Ctrl-C (or SIGINT/SIGTERM to this script) ends everything it started. What the programs print
# goes to build/run-logs/, not to the terminal; the script says where when something fails.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; }
die() { echo "run.sh: $*" >&2; exit 1; }

port=8787
lan=""
lan_addr=""
while (($#)); do
  case "$1" in
    --lan)
      lan=yes
      if [[ $# -gt 1 && "$2" != --* ]]; then lan_addr="$2"; shift; fi ;;
    --lan=*) lan=yes; lan_addr="${1#--lan=}" ;;
    --port) [[ $# -gt 1 ]] || die "--port needs a number"; port="$2"; shift ;;
    --port=*) port="${1#--port=}" ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
  shift
done
[[ "$port" =~ ^[0-9]+$ ]] && ((port > 0 && port < 65536)) || die "--port wants a number from 1 to 65535, not '$port'"

# The address of the default route (what other machines on the network reach us by), IPv4 first.
default_route_addr() {
  local a
  a=$(ip -4 -o route get 192.0.2.1 2>/dev/null | sed -n 's/.* src \([^ ]*\).*/\1/p')
  [[ -n "$a" ]] || a=$(ip -6 -o route get 2001:db8::1 2>/dev/null | sed -n 's/.* src \([^ ]*\).*/\1/p')
  echo "$a"
}

listen=127.0.0.1
host=127.0.0.1
if [[ -n "$lan" ]]; then
  if [[ -z "$lan_addr" ]]; then
    lan_addr=$(default_route_addr)
    [[ -n "$lan_addr" ]] || die "no default route, so no network address to use; name one: --lan ADDR (see: ip -brief addr)"
  fi
  if [[ "$lan_addr" == *:* ]]; then
    lan_addr="${lan_addr#[}"; lan_addr="${lan_addr%]}"
    host="[$lan_addr]"
  else
    [[ "$lan_addr" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "--lan wants an IP address of this machine, not '$lan_addr'"
    host="$lan_addr"
  fi
  [[ "$(ip -o addr show 2>/dev/null)" == *" $lan_addr/"* ]] ||
    die "$lan_addr is not an address of this machine (see: ip -brief addr)"
  listen="$lan_addr"
fi
base="http://$host:$port"
ws="ws://$host:$port"

port_taken() {  # true when something accepts connections on the port (at the address we will use)
  (exec 3<>"/dev/tcp/${listen}/$port") 2>/dev/null
}
port_taken && die "port $port on $listen is already in use (another relay or program); pick another: bash scripts/run.sh --port 8790"

logs=build/run-logs
mkdir -p "$logs"
rm -f "$logs"/*.log
echo "building (the first time takes a while; compiler output: $logs/build.log)"
ZESTREL_DEPS=run ZESTREL_BUILD_LOG="$logs/build.log" bash scripts/build.sh -DRELAY_WS_BASE="$ws" -DPHONE_BASE_URL="$base"
source scripts/node-env.sh

# Children run in sessions of their own, so Ctrl-C in the terminal reaches only this script, which
# then stops them in order: the program first, then the relay, the desktop helpers and the display.
pids=()
start() {  # start NAME CMD...: runs CMD in the background, output to $logs/NAME.log
  local name="$1"; shift
  setsid "$@" >"$logs/$name.log" 2>&1 </dev/null &
  pids+=($!)
}
stopping=""
stop_all() {
  stopping=yes
  local i p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    # The whole process group: the program's web processes, the bus's activated services.
    kill -TERM -- "-$p" 2>/dev/null || continue
    for _ in $(seq 30); do kill -0 -- "-$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  pids=()
  [[ -z "${bus_dir:-}" ]] || rm -rf "$bus_dir"
}
trap stop_all EXIT
trap 'stop_all; echo; echo "Zestrel stopped."; exit 130' INT
trap 'stop_all; exit 143' TERM
trap '' HUP

show_log() { echo "--- $1 ---" >&2; tail -n 15 "$logs/$1.log" >&2 || true; }

# The relay: wait until it accepts connections; if it ends instead, say why.
# --show-codes: the relay prints each new pairing code, which this script passes on.
start relay build/relay/zestrel-relay --listen "$listen" --port "$port" --public-base "$base" --show-codes
relay_pid=${pids[-1]}
for _ in $(seq 100); do
  kill -0 "$relay_pid" 2>/dev/null || { show_log relay; die "the relay did not start (port $port: pick another with --port N)"; }
  port_taken && break
  sleep 0.1
done
port_taken || { show_log relay; die "the relay does not answer on $listen:$port"; }

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # The first display number no X server holds.
  number=77
  while [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]]; do number=$((number + 1)); done
  start xvfb Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp -noreset
  xvfb_pid=${pids[-1]}
  export DISPLAY=":$number"
  ok=""
  for _ in $(seq 100); do
    kill -0 "$xvfb_pid" 2>/dev/null || { show_log xvfb; die "the virtual display (Xvfb $DISPLAY) did not start"; }
    xdpyinfo >/dev/null 2>&1 && { ok=yes; break; }
    sleep 0.1
  done
  [[ -n "$ok" ]] || { show_log xvfb; die "the virtual display $DISPLAY does not answer"; }
  xrandr --output screen --primary >/dev/null 2>&1 || true
  start openbox openbox
  start xcompmgr xcompmgr
  start trayer trayer --edge top --align right --widthtype request --height 32
  echo "virtual display $DISPLAY (screenshot: DISPLAY=$DISPLAY import -window root shot.png)"
fi

if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  bus_dir=$(mktemp -d)
  start dbus dbus-daemon --session --nofork --address="unix:path=$bus_dir/bus"
  bus_pid=${pids[-1]}
  for _ in $(seq 100); do
    kill -0 "$bus_pid" 2>/dev/null || { show_log dbus; die "the D-Bus session bus did not start"; }
    [[ -S "$bus_dir/bus" ]] && break
    sleep 0.1
  done
  [[ -S "$bus_dir/bus" ]] || { show_log dbus; die "the D-Bus session bus did not start"; }
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus_dir/bus"
fi
# No accessibility bus to activate (its start-up warnings are noise here).
export NO_AT_BRIDGE=1 GTK_A11Y=none

start zestrel build/src/zestrel
zestrel_pid=${pids[-1]}
echo "Zestrel runs (tray icon; quit from its menu, or Ctrl-C here). Logs: $logs/"
[[ -z "$lan" ]] || echo "the phone must be on the same network; the firewall must let TCP port $port in"

# Each new pairing code, as the relay hands it out (the pairing window shows it with the QR code).
codes_shown=0
show_new_codes() {
  local codes
  mapfile -t codes < <(sed -n 's/^zestrel-relay: pairing code \([0-9]\{6\}\)$/\1/p' "$logs/relay.log" 2>/dev/null)
  while ((codes_shown < ${#codes[@]})); do
    local c="${codes[codes_shown]}"
    echo "pairing code ${c:0:3} ${c:3}: on the phone open $base/ and type it, or scan the QR code in the pairing window"
    codes_shown=$((codes_shown + 1))
  done
}

# Wait for the program; if the relay ends first, stop too.
while kill -0 "$zestrel_pid" 2>/dev/null; do
  if ! kill -0 "$relay_pid" 2>/dev/null; then
    show_log relay; die "the relay ended"
  fi
  show_new_codes
  sleep 0.5 & wait $! || true
done
set +e
wait "$zestrel_pid"; code=$?
set -e
if ((code != 0)); then show_log zestrel; die "Zestrel ended with exit code $code"; fi
echo "Zestrel ended."
