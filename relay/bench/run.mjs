// Runs relay-bench against the relay and against the `ws` forwarder, scenario by scenario, each
// against a freshly started server, and prints one table. Called by run.sh.
//
//   node relay/bench/run.mjs --bench BIN --relay BIN [--quick]
import { spawn, spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

function arg(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
}
const bench = arg("--bench");
const relay = arg("--relay");
const quick = process.argv.includes("--quick");
const forwarder = fileURLToPath(new URL("./ws-forwarder.mjs", import.meta.url));
const warmup = quick ? 1 : 3;
const duration = quick ? 3 : 10;

// 60 Hz per phone. Half of the 100,000 msgs/s goal, the goal itself with room to spare, and
// 10,000 connections held (2,000 rooms of four phones, at a lower rate).
const scenarios = [
  { name: "half load", desktops: 417, phones: 2, hz: 60 },
  { name: "full load", desktops: 1000, phones: 2, hz: 60 },
  { name: "overload", desktops: 1500, phones: 2, hz: 60 },
  { name: "many connections", desktops: 2000, phones: 4, hz: 5 },
];
if (quick) for (const s of scenarios) s.desktops = Math.ceil(s.desktops / 10);

const servers = {
  relay: () => [relay, ["--listen", "127.0.0.1", "--port", "0", "--max-conns", "30000", "--max-conns-per-addr", "30000", "--max-sessions", "30000"]],
  ws: () => [process.execPath, [forwarder, "--port", "0"]],
};

function startServer(kind) {
  const [cmd, args] = servers[kind]();
  const proc = spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${kind} did not start: ${out}`)), 15_000);
    const onData = (d) => {
      out += d;
      const m = /listening on [^:\s]+:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ proc, port: Number(m[1]) });
      }
    };
    proc.stdout.on("data", onData);
    proc.stderr.on("data", (d) => (out += d));
    proc.on("exit", (code) => reject(new Error(`${kind} exited with ${code}: ${out}`)));
  });
}

async function stopServer(proc) {
  if (proc.exitCode !== null) return;
  const exited = new Promise((r) => proc.once("exit", r));
  proc.kill("SIGTERM");
  const t = setTimeout(() => proc.kill("SIGKILL"), 4000);
  await exited;
  clearTimeout(t);
}

// One run of the generator against a freshly started server; its JSON line, or { failed }.
async function runOnce(kind, s, warm, secs) {
  const { proc, port } = await startServer(kind);
  const args = ["--threads", process.env.BENCH_THREADS ?? "1", "--port", String(port), "--desktops", String(s.desktops), "--phones", String(s.phones), "--hz", String(s.hz),
    "--warmup", String(warm), "--duration", String(secs), "--pid", String(proc.pid), "--label", kind];
  process.stderr.write(`${s.name}, ${kind}: ${s.desktops} desktops x ${s.phones} phones at ${s.hz} Hz…\n`);
  const r = spawnSync(bench, args, { encoding: "utf8", timeout: 240_000 });
  await stopServer(proc);
  const line = (r.stdout ?? "").trim().split("\n").at(-1) ?? "";
  if (r.status !== 0 || !line.startsWith("{")) return { label: kind, failed: (r.stderr || r.error?.message || "no output").trim().split("\n").at(-1) };
  return JSON.parse(line);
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

const f = (v, d = 0) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(d) : "-");
const head = ["scenario", "server", "conns", "held", "target/s", "offered/s", "forwarded/s", "p50 ms", "p99 ms", "CPU cores", "CPU µs/fwd", "CPU µs/in", "RSS MiB", "KiB/conn", "bench CPU"];
const table = [head];
for (const r of rows) {
  if (r.failed) {
    table.push([r.scenario, r.label, "failed: " + r.failed]);
    continue;
  }
  table.push([r.scenario, r.label, f(r.connections), f(r.held), f(r.desktops * r.phones * r.hz), f(r.offered_per_s), f(r.forwarded_per_s), f(r.p50_ms, 3), f(r.p99_ms, 3),
    f(r.server_cpu_cores, 2), f(r.server_cpu_us_per_msg, 2), f(r.server_cpu_us_per_sent, 2), f(r.server_rss_loaded_kib / 1024, 1), f(r.server_kib_per_conn, 2), f(r.bench_cpu_cores, 2)]);
}
const widths = head.map((_, i) => Math.max(...table.filter((row) => row.length > 3).map((row) => String(row[i] ?? "").length)));
for (const row of table) console.log(row.length > 3 ? row.map((c, i) => String(c).padStart(i < 2 ? 0 : widths[i]).padEnd(i < 2 ? widths[i] : 0)).join("  ") : row.join("  "));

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
const { loadavg, cpus } = await import("node:os");
const load = loadavg();
console.log(`machine: ${cpus().length} cores, load average ${load.map((l) => l.toFixed(1)).join(" ")}`);
if (load[0] > cpus().length) console.log("warning: the machine is busy with other work; every figure above is understated");
