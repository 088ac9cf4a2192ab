#!/usr/bin/env bash
# Cross-instance messages through Redis pub/sub and NATS: builds engine-bench (Release) and runs it
# for each engine and rate (each run starts its own engine on a free loopback port and stops it;
# 10 s measured after 2 s of warm-up), prints one table, then the engines' shared-state operations.
#   bash relay/bench/engines/run.sh [--quick]         (ENGINE_BENCH_RATES="5000 20000 40000")
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
out="$root/build/engine-bench"
cmake -S "$here" -B "$out" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" -j2 >/dev/null
warmup=2 duration=10
if [[ "${1:-}" == "--quick" ]]; then warmup=1 duration=3; fi
"$out/engine-bench" --header
for rate in ${ENGINE_BENCH_RATES:-5000 20000 40000}; do
  for engine in redis nats nats-asap; do
    "$out/engine-bench" --engine "$engine" --rate "$rate" --warmup "$warmup" --duration "$duration" ||
      echo "$engine at $rate/s: failed"
  done
done
cat <<'NOTE'

offered/s: what the sender published in the window (below target/s when it was starved of CPU);
lost: gaps in the sequence numbers at the receiver; latency: publish to the receiver's own loop
(for NATS including the hop from the client's callback thread, through an eventfd; cb p50/p99 is
the same at the callback); µs: CPU time (utime+stime, all threads) per delivered message of the
sending instance, the receiving instance and the engine. nats: libnats defaults (its flusher
thread writes); nats-asap: natsOptions_SetSendAsap (the publishing thread writes).
NOTE
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
"$out/engine-features"
