#!/usr/bin/env bash
# Relay benchmark: builds the load generator, then drives the relay and the `ws` forwarder with
# the same scenarios (loopback only; each run bounded in time) and prints one table.
#   bash relay/bench/run.sh [--quick]        (BENCH_THREADS=N: generator threads, default 1)
# The relay comes from the top-level build (build/relay/zestrel-relay) or ZESTREL_RELAY_BIN.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
relay="${ZESTREL_RELAY_BIN:-$root/build/relay/zestrel-relay}"
if [[ ! -x "$relay" ]]; then
  echo "relay not built: $relay (run bash scripts/build.sh first, or set ZESTREL_RELAY_BIN)" >&2
  exit 2
fi
bench="$root/build/relay/bench/relay-bench"
if [[ ! -x "$bench" ]]; then
  # Not part of the main build (yet): build it on its own, optimised.
  cmake -S "$root/relay/bench" -B "$root/build/relay-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build/relay-bench" -j2 >/dev/null
  bench="$root/build/relay-bench/relay-bench"
fi
exec node "$root/relay/bench/run.mjs" --bench "$bench" --relay "$relay" "$@"
