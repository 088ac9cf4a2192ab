// Cluster benchmark: two relay instances on one engine, phones on the desktops' instance (same) or
// on the other one (cross). The engine is one redis-server, or a Redis Cluster of three masters
// (sharded publish/subscribe): both are run, side by side. Each run starts the engine on free
// loopback ports and both instances afresh, drives them with relay-bench, stops them. Prints
// forwarded msgs/s, latency and CPU per forwarded message of each instance and of the engine (all
// its shards), then what a million presenting phones would need. Called by run.sh --cluster.
//
//   node relay/bench/cluster.mjs --bench BIN --relay BIN [--quick] [--rates 20000,10000,40000] [--repeat N] [--shards 1,3]
//     [--lanes socket,pair]
// On a Redis Cluster each of --lanes is run: the instances' --cluster-lanes (frames to another
// instance on the master of their socket, or on the one of the pair of instances).
// With --repeat N every scenario runs N times (interleaved) and each figure is the median of its
// runs: on a shared machine one run's p99 says more about the neighbours than about the relay.
import { randomBytes } from "node:crypto";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { arg, fmt as f, freePort, machineNote, printTable, runBench, startListener, startServer, stopServer } from "./procs.mjs";

const bench = arg("--bench");
const relay = arg("--relay");
const quick = process.argv.includes("--quick");
const warmup = quick ? 1 : 3;
const duration = quick ? 3 : 10;
// Two phones a desktop at 60 Hz: 167 desktops make the 20,000 msgs/s the goals are set at.
const rates = (arg("--rates") ?? (quick ? "2000,4000" : "20000,10000,40000")).split(",").map(Number);
const repeat = Math.max(1, Number(arg("--repeat") ?? 1));
// Engine shards: 1 is one redis-server (redis://), more a Redis Cluster of that many masters.
const shardCounts = (arg("--shards") ?? "1,3").split(",").map(Number);
const laneModes = (arg("--lanes") ?? "socket,pair").split(",");
// What each row's engine is: one redis-server, or a Redis Cluster with a way of choosing lanes.
const setups = shardCounts.flatMap((shards) => (shards > 1 ? laneModes.map((lanes) => ({ shards, lanes })) : [{ shards, lanes: "" }]));
const label = (x) => (x.lanes ? `${x.shards} ${x.lanes}` : String(x.shards));
const PHONES = 2, HZ = 60;
// Every instance of a cluster sits behind one public address; the phones' origin is that one.
const PUBLIC_BASE = "http://relay.bench.test";

// One redis-server, or `shards` of them made into a Redis Cluster (masters only).
async function startEngine(shards, dir) {
  const ports = [];
  const procs = [];
  for (let i = 0; i < shards; i++) {
    const port = await freePort();
    const nodeDir = join(dir, `node-${port}`);
    mkdirSync(nodeDir, { recursive: true });
    const clusterArgs = shards > 1 ? ["--cluster-enabled", "yes", "--cluster-config-file", "nodes.conf", "--dir", nodeDir] : [];
    procs.push(await startListener("redis-server", "redis-server",
      ["--port", String(port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no", ...clusterArgs], port));
    ports.push(port);
  }
  if (shards === 1) return { procs, url: `redis://127.0.0.1:${ports[0]}` };
  const made = spawnSync("redis-cli", ["--cluster", "create", ...ports.map((p) => `127.0.0.1:${p}`), "--cluster-yes"], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`redis-cli --cluster create: ${made.stdout}${made.stderr}`);
  for (let i = 0; i < 200; i++) {
    const info = ports.map((p) => spawnSync("redis-cli", ["-p", String(p), "cluster", "info"], { encoding: "utf8" }).stdout);
    if (info.every((t) => t.includes("cluster_state:ok"))) return { procs, url: `redis+cluster://127.0.0.1:${ports[0]}` };
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("the Redis Cluster did not come up");
}

async function startCluster(keyFile, shards, lanes, dir) {
  const engine = await startEngine(shards, dir);
  const instance = (name) =>
    startServer(`relay ${name}`, relay, ["--listen", "127.0.0.1", "--port", "0", "--max-conns", "30000", "--max-conns-per-addr", "30000",
      "--max-sessions", "30000", "--public-base", PUBLIC_BASE, "--cluster", engine.url, "--cluster-key-file", keyFile,
      "--instance", name, ...(lanes ? ["--cluster-lanes", lanes] : [])]);
  const procs = [...engine.procs];
  try {
    const a = await instance("bench-a");
    procs.push(a.proc);
    const b = await instance("bench-b");
    procs.push(b.proc);
    return { engines: engine.procs, a, b, procs };
  } catch (e) {
    for (const p of procs.reverse()) await stopServer(p);
    throw e;
  }
}

async function runOnce(scenario, rate, keyFile, { shards, lanes }) {
  const desktops = Math.round(rate / (PHONES * HZ));
  process.stderr.write(`${scenario}, ${label({ shards, lanes })} engine shard(s): ${desktops} desktops x ${PHONES} phones at ${HZ} Hz…\n`);
  let c;
  const engineDir = mkdtempSync(join(dir, "engine-"));
  try {
    c = await startCluster(keyFile, shards, lanes, engineDir);
  } catch (e) {
    return { scenario, rate, shards, lanes, failed: e.message.split("\n")[0] };
  }
  const phonePort = scenario === "cross" ? c.b.port : c.a.port;
  const args = ["--threads", process.env.BENCH_THREADS ?? "1", "--port", String(c.a.port), "--phone-port", String(phonePort), "--origin", PUBLIC_BASE,
    "--desktops", String(desktops), "--phones", String(PHONES), "--hz", String(HZ), "--warmup", String(warmup), "--duration", String(duration),
    "--pid", String(c.a.proc.pid), "--cpu-pid", `a=${c.a.proc.pid}`, "--cpu-pid", `b=${c.b.proc.pid}`,
    ...c.engines.flatMap((e, i) => ["--cpu-pid", `engine${i}=${e.pid}`])];
  const r = runBench(bench, args, scenario);
  for (const p of c.procs.reverse()) await stopServer(p);
  rmSync(engineDir, { recursive: true, force: true });
  // The engine as a whole: its shards' CPU summed; the busiest shard's cores beside.
  if (r.cpu) {
    const parts = c.engines.map((_, i) => r.cpu[`engine${i}`]).filter(Boolean);
    r.cpu.engine = { cores: parts.reduce((t, x) => t + x.cores, 0), us_per_msg: parts.reduce((t, x) => t + x.us_per_msg, 0) };
    r.cpu.shard_max = { cores: Math.max(...parts.map((x) => x.cores)), us_per_msg: NaN };
  }
  return { scenario, rate, shards, lanes, ...r };
}

const dir = mkdtempSync(join(tmpdir(), "relay-cluster-bench-"));
const keyFile = join(dir, "cluster.key");
writeFileSync(keyFile, randomBytes(32).toString("hex") + "\n", { mode: 0o600 });
const runs = [];
try {
  for (const rate of rates)
    for (let i = 0; i < repeat; i++)
      for (const setup of setups) for (const scenario of ["same", "cross"]) runs.push(await runOnce(scenario, rate, keyFile, setup));
} finally {
  rmSync(dir, { recursive: true, force: true });
}

// One row per rate and scenario: the median of each figure over its runs that did not fail.
const median = (xs) => {
  const v = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return v.length ? (v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2) : NaN;
};
function combine(list) {
  const ok = list.filter((r) => !r.failed);
  if (!ok.length) return list[0];
  const out = { ...ok[0], runs: ok.length, cpu: {} };
  for (const [k, v] of Object.entries(ok[0])) if (typeof v === "number") out[k] = median(ok.map((r) => r[k]));
  for (const name of Object.keys(ok[0].cpu ?? {}))
    out.cpu[name] = { cores: median(ok.map((r) => r.cpu[name].cores)), us_per_msg: median(ok.map((r) => r.cpu[name].us_per_msg)) };
  return out;
}
const rows = [];
for (const rate of rates)
  for (const setup of setups)
    for (const scenario of ["same", "cross"])
      rows.push(combine(runs.filter((r) => r.rate === rate && label(r) === label(setup) && r.scenario === scenario)));

const us = (r, name) => r.cpu?.[name]?.us_per_msg;
const total = (r) => us(r, "a") + us(r, "b") + us(r, "engine");
const head = ["scenario", "shards", "runs", "target/s", "offered/s", "forwarded/s", "p50 ms", "p99 ms", "µs/fwd A", "µs/fwd B", "µs/fwd engine", "µs/fwd total", "cores A", "cores B", "cores engine", "busiest shard", "bench CPU"];
printTable(head, rows.map((r) => r.failed ? [`${r.scenario} at ${r.rate}/s, ${label(r)} shard(s)`, "failed: " + r.failed] : [
  r.scenario, label(r), `${r.runs}/${repeat}`, f(r.desktops * r.phones * r.hz), f(r.offered_per_s), f(r.forwarded_per_s), f(r.p50_ms, 3), f(r.p99_ms, 3),
  f(us(r, "a"), 2), f(us(r, "b"), 2), f(us(r, "engine"), 2), f(total(r), 2), f(r.cpu.a.cores, 2), f(r.cpu.b.cores, 2), f(r.cpu.engine.cores, 2),
  f(r.cpu.shard_max.cores, 2), f(r.bench_cpu_cores, 2)]), 2);

console.log(`
same: desktops and phones on instance A; cross: desktops on A, phones on B (every move goes
B → engine → A). shards: 1 is one redis-server (redis://), 3 a Redis Cluster of three masters
(redis+cluster://, sharded publish/subscribe), its frames to another instance on the master of
their socket ("3 socket": spread over all masters) or on the one of the pair of instances ("3 pair":
one publish a turn of the loop for all of them).
µs/fwd: CPU time (utime+stime) of that process per message forwarded to a desktop (engine: all
its shards together); busiest shard: the cores of the busiest redis-server, the one that runs out
first; bench CPU: the generator's own cores, on the same machine.`);

const find = (rate, setup, scenario) => rows.find((r) => r.rate === rate && label(r) === label(setup) && r.scenario === scenario);
const pairs = rates.flatMap((rate) => setups.map((setup) => ({ rate, setup, shards: setup.shards, same: find(rate, setup, "same"), cross: find(rate, setup, "cross") })))
  .filter((p) => p.same && p.cross && !p.same.failed && !p.cross.failed);
console.log("");
for (const { rate, setup, same, cross } of pairs) {
  console.log(`at ${rate}/s, ${label(setup)} shard(s): cross adds p50 ${f(cross.p50_ms - same.p50_ms, 3)} ms, p99 ${f(cross.p99_ms - same.p99_ms, 3)} ms; ` +
    `CPU per message cross/same ${f(total(cross) / total(same), 2)}x (relays alone ${f((us(cross, "a") + us(cross, "b")) / (us(same, "a") + us(same, "b")), 2)}x); ` +
    `cross: ${f(cross.forwarded_per_s)} forwarded/s, the busiest engine process at ${f(cross.cpu.shard_max.cores, 2)} cores`);
}
// Cross-instance capacity: the rate one engine process could carry when its busiest shard runs
// a whole core, from the cross runs at the highest rate that was fully forwarded.
console.log("");
for (const setup of setups) {
  const cross = rates.map((rate) => find(rate, setup, "cross")).filter((r) => r && !r.failed);
  const best = cross.sort((x, y) => y.forwarded_per_s - x.forwarded_per_s)[0];
  if (!best) continue;
  const ceiling = best.forwarded_per_s / best.cpu.shard_max.cores;
  console.log(`${label(setup)} engine shard(s): cross-instance ceiling of the engine ≈ ${f(ceiling)} msgs/s (${f(best.forwarded_per_s)}/s forwarded ` +
    `with its busiest process at ${f(best.cpu.shard_max.cores, 2)} cores; a process runs on one core)`);
}

// A million phones presenting at once, 60 moves a second each, from the costs measured at the
// first rate (the one the goals are set at).
// From the largest engine measured: a Redis Cluster shards the channels over its masters (with
// each way of choosing lanes that was run).
const largest = Math.max(...pairs.map((p) => p.shards));
for (const forEstimate of pairs.filter((p) => p.rate === rates[0] && p.shards === largest)) {
  const { rate, setup, same, cross } = forEstimate;
  const CORES = 2, USE = 0.6, MSGS = 1_000_000 * 60;
  const relayUs = (s) => s * (us(cross, "a") + us(cross, "b")) + (1 - s) * (us(same, "a") + us(same, "b"));
  const engineUs = (s) => s * us(cross, "engine") + (1 - s) * us(same, "engine");
  console.log(`\n1,000,000 phones at 60 Hz (60,000,000 msgs/s), from the CPU per message measured at ${rate}/s; machines of ` +
    `${CORES} cores used to ${USE * 100} % (the rest is headroom for bursts, reconnects and a lost machine), the engine a Redis Cluster ` +
    `costing what ${label(setup)} shard(s) cost here; s = share of messages ` +
    `whose phone sits on another instance than its desktop (a load balancer without session affinity over n instances gives s = 1 - 1/n):`);
  for (const s of [1, 0.5, 0]) {
    const relayMachines = Math.ceil((MSGS * relayUs(s)) / 1e6 / (CORES * USE));
    // redis-server forwards on one thread: one master per core, the channels sharded over them.
    const engineProcs = Math.ceil((MSGS * engineUs(s)) / 1e6 / USE);
    const engineMachines = Math.ceil(engineProcs / CORES);
    console.log(`  s = ${s}: ${f(relayUs(s) + engineUs(s), 1)} µs a message → ${relayMachines} relay machines + ${engineMachines} engine machines ` +
      `(${engineProcs} redis-server processes) = ${relayMachines + engineMachines}`);
  }
}
await machineNote();
