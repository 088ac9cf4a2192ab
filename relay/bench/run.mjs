// Runs relay-bench against the relay and against the `ws` forwarder, scenario by scenario, each
// against a freshly started server, and prints one table. Called by run.sh.
//
//   node relay/bench/run.mjs --bench BIN --relay BIN [--floor BIN] [--quick] [--only-cost] [--repeat N]
//
// It starts with the relay's forwarding cost at half load against the floor (floor-bench: a bare
// forwarder's recv and send, one system call each and batched through io_uring): the relay with
// one system call per receive and send (--io epoll, before), with the batches through io_uring
// (--io auto, the default, after), and with those and wake-up gathering (--gather-us 250), interleaved --repeat
// times (default 3, 1 with --quick), medians side by side. --only-cost stops after that table.
import { fileURLToPath } from "node:url";
import { arg, fmt as f, machineNote, printTable, runBench, startServer, stopServer } from "./procs.mjs";

const bench = arg("--bench");
const relay = arg("--relay");
const quick = process.argv.includes("--quick");
const forwarder = fileURLToPath(new URL("./ws-forwarder.mjs", import.meta.url));
const warmup = quick ? 1 : 3;
const duration = quick ? 3 : 10;
const repeat = Number(arg("--repeat") ?? (quick ? 1 : 3));
const onlyCost = process.argv.includes("--only-cost") || process.argv.includes("--only-gather");
const floor = arg("--floor");

// 60 Hz per phone. Half of the 100,000 msgs/s goal, the goal itself with room to spare, and
// 10,000 connections held (2,000 rooms of four phones, at a lower rate).
const scenarios = [
  { name: "half load", desktops: 417, phones: 2, hz: 60 },
  { name: "full load", desktops: 1000, phones: 2, hz: 60 },
  { name: "overload", desktops: 1500, phones: 2, hz: 60 },
  { name: "many connections", desktops: 2000, phones: 4, hz: 5 },
];
if (quick) for (const s of scenarios) s.desktops = Math.ceil(s.desktops / 10);

const relayArgs = ["--listen", "127.0.0.1", "--port", "0", "--max-conns", "30000", "--max-conns-per-addr", "30000", "--max-sessions", "30000"];
const servers = {
  // The relay as it ships (batches where the kernel allows them).
  relay: () => [relay, relayArgs],
  // One system call per receive and per send.
  "relay, epoll": () => [relay, [...relayArgs, "--io", "epoll"]],
  // Batched receives and sends through io_uring where the kernel allows it (the default).
  "relay, io_uring": () => [relay, [...relayArgs, "--io", "auto"]],
  // Batches, and gathering at 250 µs (off by default: every socket event its own wake-up and turn).
  "relay, io_uring + gathering 250 µs": () => [relay, [...relayArgs, "--io", "auto", "--gather-us", "250"]],
  ws: () => [process.execPath, [forwarder, "--port", "0"]],
};

function startKind(kind) {
  const [cmd, args] = servers[kind]();
  return startServer(kind, cmd, args);
}

// One run of the generator against a freshly started server; its JSON line, or { failed }.
async function runOnce(kind, s, warm, secs) {
  if (kind.startsWith("floor")) {
    process.stderr.write(`${s.name}, ${kind}: ${s.desktops} desktops x ${s.phones} phones at ${s.hz} Hz…\n`);
    const io = kind.endsWith("multishot") ? "uring-ms" : kind.endsWith("io_uring") ? "uring" : "epoll";
    return runBench(floor, ["--io", io, "--desktops", String(s.desktops), "--phones", String(s.phones),
      "--hz", String(s.hz), "--warmup", String(warm), "--duration", String(secs)], kind);
  }
  const { proc, port } = await startKind(kind);
  const args = ["--threads", process.env.BENCH_THREADS ?? "1", "--port", String(port), "--desktops", String(s.desktops), "--phones", String(s.phones), "--hz", String(s.hz),
    "--warmup", String(warm), "--duration", String(secs), "--pid", String(proc.pid)];
  process.stderr.write(`${s.name}, ${kind}: ${s.desktops} desktops x ${s.phones} phones at ${s.hz} Hz…\n`);
  const r = runBench(bench, args, kind);
  await stopServer(proc);
  return r;
}

// Before and after: the relay's CPU per forwarded message and latency at half load, with one
// system call per receive and send and with batches, against the floor; runs interleaved so that
// all see the same machine; medians of `repeat`.
{
  const half = scenarios[0];
  const kinds = [...(floor ? ["floor, epoll", "floor, io_uring", "floor, io_uring multishot"] : []), "relay, epoll", "relay, io_uring", "relay, io_uring + gathering 250 µs"];
  const runs = Object.fromEntries(kinds.map((k) => [k, []]));
  for (let i = 0; i < repeat; i++) for (const kind of kinds) runs[kind].push(await runOnce(kind, half, warmup, duration));
  const median = (xs) => {
    const v = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
    return v.length ? (v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2) : NaN;
  };
  const m = (kind, key) => median(runs[kind].filter((r) => !r.failed).map((r) => r[key]));
  const cols = [["offered/s", "offered_per_s", 0], ["forwarded/s", "forwarded_per_s", 0], ["CPU µs/fwd", "server_cpu_us_per_msg", 2],
    ["wake-ups/fwd", "server_wakeups_per_msg", 3], ["p50 ms", "p50_ms", 3], ["p99 ms", "p99_ms", 3], ["CPU cores", "server_cpu_cores", 2]];
  console.log(`relay forwarding cost: ${half.name}, ${half.desktops} desktops x ${half.phones} phones at ${half.hz} Hz, median of ${repeat} interleaved run(s)`);
  const base = floor ? m("floor, epoll", "server_cpu_us_per_msg") : NaN;
  const table = kinds.map((k) => [k, runs[k].filter((r) => !r.failed).length + "/" + repeat, ...cols.map(([, key, d]) => f(m(k, key), d)),
    f(m(k, "server_cpu_us_per_msg") / base, 2)]);
  const change = (key) => {
    const before = m("relay, epoll", key), after = m("relay, io_uring", key);
    return Number.isFinite(before) && before > 0 && Number.isFinite(after) ? `${after >= before ? "+" : ""}${(((after - before) / before) * 100).toFixed(0)} %` : "-";
  };
  table.push(["change, epoll → io_uring", "", ...cols.map(([, key]) => change(key)), ""]);
  printTable(["server", "runs", ...cols.map(([h]) => h), "× floor"], table);
  console.log("floor: a bare forwarder (floor-bench) that only moves bytes, with one recv and one send system call each (epoll),");
  console.log("both batched through io_uring, or reading through multishot receives without epoll; × floor: CPU µs/fwd over the");
  console.log("bare epoll forwarder's.");
  for (const k of kinds) for (const r of runs[k]) if (r.failed) console.log(`  ${k}: a run failed: ${r.failed}`);
  console.log("");
  if (onlyCost) {
    await machineNote();
    process.exit(0);
  }
}

const rows = [];
for (const s of scenarios) {
  for (const kind of ["relay", "ws"]) rows.push({ scenario: s.name, ...(await runOnce(kind, s, warmup, duration)) });
}

// Usable throughput: a pointer that lags is no pointer, so this is the highest rate of a ladder
// (in steps of 5,000 moves/s, two phones a desktop) that a server forwards in full (98 %) with
// p99 under the bound. The ladder stops at the first rate a server misses, or that the generator
// cannot offer (then the figure is a lower bound).
const P99_BOUND_MS = 20;
const STEP = quick ? 1000 : 5000;
const usable = {};
for (const kind of ["relay", "ws"]) {
  usable[kind] = { rate: 0, limit: "" };
  for (let rate = STEP; rate <= 30 * STEP; rate += STEP) {
    const s = { name: `ladder ${rate}/s`, desktops: Math.round(rate / 120), phones: 2, hz: 60 };
    const target = s.desktops * 120;
    const r = await runOnce(kind, s, quick ? 1 : 2, quick ? 2 : 4);
    if (r.failed) {
      usable[kind].limit = `failed at ${rate}/s: ${r.failed}`;
      break;
    }
    if (r.offered_per_s < 0.98 * target) {
      usable[kind].limit = `generator offered only ${Math.round(r.offered_per_s)}/s at ${target}/s`;
      break;
    }
    if (r.forwarded_per_s < 0.98 * target || !(r.p99_ms < P99_BOUND_MS)) {
      usable[kind].limit = `at ${target}/s: forwarded ${Math.round(r.forwarded_per_s)}/s, p99 ${r.p99_ms.toFixed(1)} ms`;
      break;
    }
    usable[kind].rate = target;
  }
}

const head = ["scenario", "server", "conns", "held", "target/s", "offered/s", "forwarded/s", "p50 ms", "p99 ms", "CPU cores", "CPU µs/fwd", "CPU µs/in", "RSS MiB", "KiB/conn", "bench CPU"];
const table = [];
for (const r of rows) {
  if (r.failed) {
    table.push([r.scenario, r.label, "failed: " + r.failed]);
    continue;
  }
  table.push([r.scenario, r.label, f(r.connections), f(r.held), f(r.desktops * r.phones * r.hz), f(r.offered_per_s), f(r.forwarded_per_s), f(r.p50_ms, 3), f(r.p99_ms, 3),
    f(r.server_cpu_cores, 2), f(r.server_cpu_us_per_msg, 2), f(r.server_cpu_us_per_sent, 2), f(r.server_rss_loaded_kib / 1024, 1), f(r.server_kib_per_conn, 2), f(r.bench_cpu_cores, 2)]);
}
printTable(head, table);

const best = (label) => Math.max(0, ...rows.filter((r) => r.label === label && !r.failed).map((r) => r.forwarded_per_s));
const ratio = best("ws") > 0 ? best("relay") / best("ws") : NaN;
console.log(`
target/s: phones × rate; offered/s: what the generator managed to send (below target when it is
starved of CPU itself); CPU µs/fwd: server CPU time per forwarded message; CPU µs/in: per phone message sent to it (the relay
merges queued moves of a desktop that lags, so it may forward fewer than it receives); KiB/conn: server
RSS growth from idle to all connections open, per connection; bench CPU: the generator's own cores.`);
console.log(`\nbest forwarded/s: relay ${f(best("relay"))}, ws ${f(best("ws"))} (ratio ${f(ratio, 2)}x)`);
const uratio = usable.ws.rate > 0 ? usable.relay.rate / usable.ws.rate : NaN;
console.log(`usable throughput (all forwarded, p99 < ${P99_BOUND_MS} ms): relay ${usable.relay.rate}/s, ws ${usable.ws.rate}/s (ratio ${f(uratio, 2)}x)`);
for (const kind of ["relay", "ws"]) console.log(`  ${kind} stopped: ${usable[kind].limit || "end of the ladder"}`);
await machineNote();
