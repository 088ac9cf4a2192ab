#!/usr/bin/env bash
# Relay benchmark: builds the load generator, then drives the relay and the `ws` forwarder with
# the same scenarios (loopback only; each run bounded in time) and prints one table.
#   bash relay/bench/run.sh [--quick] [--repeat N] [--only-cost]   (BENCH_THREADS=N: generator threads, default 1)
# With --cluster: two relay instances on one redis-server, same-instance against cross-instance
# traffic (cluster.mjs; --rates sets the msgs/s, --repeat N takes medians of N runs each).
#   bash relay/bench/run.sh --cluster [--quick] [--rates 20000,10000,40000] [--repeat N]
# The relay comes from the top-level build (build/relay/zestrel-relay) or ZESTREL_RELAY_BIN.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# The Node the build scripts use (Debian 12's own is too old for the page tools).
source "$root/scripts/node-env.sh"
zestrel_node_setup
relay="${ZESTREL_RELAY_BIN:-$root/build/relay/zestrel-relay}"
if [[ ! -x "$relay" ]]; then
  echo "relay not built: $relay (run bash scripts/build.sh first, or set ZESTREL_RELAY_BIN)" >&2
  exit 2
fi
bench="$root/build/relay/bench/relay-bench"
if [[ ! -x "$bench" ]]; then
  # Not part of the main build (yet): built on its own, optimised (again when its sources changed).
  [[ -f "$root/build/relay-bench/CMakeCache.txt" ]] ||
    cmake -S "$root/relay/bench" -B "$root/build/relay-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build/relay-bench" -j2 >/dev/null
  bench="$root/build/relay-bench/relay-bench"
fi
# The bare forwarder the relay's cost is compared with (built beside relay-bench when liburing is there).
floor="$(dirname "$bench")/floor-bench"
[[ -x "$floor" ]] || floor="$root/build/relay-bench/floor-bench"
floor_args=()
[[ -x "$floor" ]] && floor_args=(--floor "$floor")
runner=run.mjs
if [[ " $* " == *" --cluster "* ]]; then
  runner=cluster.mjs
  args=()
  for a in "$@"; do [[ "$a" == --cluster ]] || args+=("$a"); done
  set -- "${args[@]+"${args[@]}"}"
fi
[[ "$runner" == run.mjs ]] || floor_args=()
exec node "$root/relay/bench/$runner" --bench "$bench" --relay "$relay" "${floor_args[@]+"${floor_args[@]}"}" "$@"
