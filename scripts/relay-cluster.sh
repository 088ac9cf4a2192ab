#!/usr/bin/env bash
# Starts a local relay cluster: the engine (redis-server) and three relay instances a, b, c, all on
# loopback, sharing one cluster key file. See relay/CLUSTER.md.
#
#   bash scripts/relay-cluster.sh                         # engine on 6390, instances on 8787 8788 8789
#   bash scripts/relay-cluster.sh --engine-port 6391 --ports 8790,8791,8792
#   bash scripts/relay-cluster.sh --public-base http://127.0.0.1:8080   # phones come through a balancer there
#   bash scripts/relay-cluster.sh -- --verbose            # options after -- go to every instance
#
# --state-dir DIR (default build/relay-cluster) holds the key file (made once, mode 600) and the
# logs. --no-build skips scripts/build.sh. Ctrl-C (or SIGINT/SIGTERM) stops everything it started;
# so does the end of any one of the processes.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; }
die() { echo "relay-cluster.sh: $*" >&2; exit 1; }

engine_port=6390
ports=(8787 8788 8789)
state=build/relay-cluster
public_base=""
build=yes
relay_args=()
while (($#)); do
  case "$1" in
    --engine-port) [[ $# -gt 1 ]] || die "--engine-port needs a number"; engine_port="$2"; shift ;;
    --engine-port=*) engine_port="${1#*=}" ;;
    --ports) [[ $# -gt 1 ]] || die "--ports needs three numbers, like 8787,8788,8789"; IFS=, read -r -a ports <<<"$2"; shift ;;
    --ports=*) IFS=, read -r -a ports <<<"${1#*=}" ;;
    --state-dir) [[ $# -gt 1 ]] || die "--state-dir needs a folder"; state="$2"; shift ;;
    --state-dir=*) state="${1#*=}" ;;
    --public-base) [[ $# -gt 1 ]] || die "--public-base needs a URL"; public_base="$2"; shift ;;
    --public-base=*) public_base="${1#*=}" ;;
    --no-build) build="" ;;
    --) shift; relay_args=("$@"); break ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
  shift
done
((${#ports[@]} == 3)) || die "--ports wants three ports, like 8787,8788,8789"
for p in "$engine_port" "${ports[@]}"; do
  [[ "$p" =~ ^[0-9]+$ ]] && ((p > 0 && p < 65536)) || die "'$p' is not a port number (1 to 65535)"
done
[[ $(printf '%s\n' "$engine_port" "${ports[@]}" | sort -u | wc -l) -eq 4 ]] || die "the four ports must differ"
[[ -n "$public_base" ]] || public_base="http://127.0.0.1:${ports[0]}"

command -v redis-server >/dev/null || die "redis-server is missing: bash scripts/install-deps.sh installs it"

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for p in "$engine_port" "${ports[@]}"; do
  port_taken "$p" && die "port $p on 127.0.0.1 is already in use; pick others with --engine-port / --ports"
done

[[ -z "$build" ]] || bash scripts/build.sh
relay=build/relay/zestrel-relay
[[ -x "$relay" ]] || die "$relay is not built: bash scripts/build.sh"

mkdir -p "$state/logs"
key="$state/cluster.key"
if [[ ! -s "$key" ]]; then
  # 32 random bytes as hex; readable by this user only.
  (umask 077 && od -An -N32 -tx1 /dev/urandom | tr -d ' \n' >"$key" && echo >>"$key")
fi
chmod 600 "$key"

# Children run in sessions of their own, so Ctrl-C reaches only this script, which then stops them:
# the instances first (they tell their phones the session ended), the engine last.
pids=()
names=()
start() {  # start NAME CMD...
  local name="$1"; shift
  setsid "$@" >"$state/logs/$name.log" 2>&1 </dev/null &
  pids+=($!)
  names+=("$name")
}
stop_all() {
  local i p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill -TERM -- "-$p" 2>/dev/null || continue
    for _ in $(seq 30); do kill -0 -- "-$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  pids=()
}
trap stop_all EXIT
trap 'stop_all; echo; echo "relay cluster stopped."; exit 130' INT
trap 'stop_all; exit 143' TERM

wait_port() {  # wait_port NAME PORT
  local pid=${pids[-1]}
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { tail -n 15 "$state/logs/$1.log" >&2; die "$1 did not start"; }
    port_taken "$2" && return 0
    sleep 0.1
  done
  tail -n 15 "$state/logs/$1.log" >&2
  die "$1 does not answer on 127.0.0.1:$2"
}

start engine redis-server --port "$engine_port" --bind 127.0.0.1 --save "" --appendonly no \
  --dir "$state" --daemonize no
wait_port engine "$engine_port"

engine="redis://127.0.0.1:$engine_port"
instances=(a b c)
for i in 0 1 2; do
  start "${instances[i]}" "$relay" --port "${ports[i]}" --public-base "$public_base" \
    --cluster "$engine" --cluster-key-file "$key" --instance "${instances[i]}" "${relay_args[@]+"${relay_args[@]}"}"
  wait_port "${instances[i]}" "${ports[i]}"
done

echo "engine      $engine"
for i in 0 1 2; do
  echo "instance ${instances[i]}  ws://127.0.0.1:${ports[i]}  (health: http://127.0.0.1:${ports[i]}/healthz)"
done
echo "phone page  $public_base/"
echo "key file    $key"
echo "logs        $state/logs/"
echo "Ctrl-C stops the cluster."

# The first of the processes to end stops the rest.
set +e
wait -n "${pids[@]}"
status=$?
for i in "${!pids[@]}"; do
  kill -0 "${pids[i]}" 2>/dev/null || echo "relay-cluster.sh: ${names[i]} ended (exit $status); see $state/logs/${names[i]}.log" >&2
done
exit 1
