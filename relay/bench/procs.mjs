// Process helpers shared by the relay benchmarks (run.mjs, cluster.mjs): servers that print
// "listening on HOST:PORT", an engine that only listens, one bounded run of relay-bench, a table.
import { spawn, spawnSync } from "node:child_process";
import net from "node:net";

// The value after a command-line option, or undefined.
export function arg(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

// Starts a server and waits for its "listening on HOST:PORT" line; resolves { proc, port }.
export function startServer(name, cmd, args) {
  const proc = spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} did not start: ${out}`)), 15_000);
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
    proc.on("exit", (code) => reject(new Error(`${name} exited with ${code}: ${out}`)));
  });
}

// Starts a process that listens on a known loopback port and waits until that port answers.
export async function startListener(name, cmd, args, port) {
  const proc = spawn(cmd, args, { stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  proc.stderr.on("data", (d) => (err += d));
  for (let i = 0; i < 300; i++) {
    if (proc.exitCode !== null) throw new Error(`${name} exited with ${proc.exitCode}: ${err}`);
    if (await answers(port)) return proc;
    await new Promise((r) => setTimeout(r, 50));
  }
  await stopServer(proc);
  throw new Error(`${name} did not listen on ${port}: ${err}`);
}

function answers(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: "127.0.0.1", port }, () => {
      s.destroy();
      resolve(true);
    });
    s.on("error", () => resolve(false));
  });
}

// A loopback port nobody listens on right now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export async function stopServer(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise((r) => proc.once("exit", r));
  proc.kill("SIGTERM");
  const t = setTimeout(() => proc.kill("SIGKILL"), 4000);
  await exited;
  clearTimeout(t);
}

// One run of relay-bench; its JSON line, or { label, failed }.
export function runBench(bench, args, label) {
  const r = spawnSync(bench, [...args, "--label", label], { encoding: "utf8", timeout: 240_000 });
  const line = (r.stdout ?? "").trim().split("\n").at(-1) ?? "";
  if (r.status !== 0 || !line.startsWith("{")) return { label, failed: (r.stderr || r.error?.message || "no output").trim().split("\n").at(-1) };
  return JSON.parse(line);
}

// Prints rows under a heading, columns padded; the first `left` columns left-aligned. A row of
// three cells or fewer (a failure) is printed as it is.
export function printTable(head, rows, left = 2) {
  const table = [head, ...rows];
  const full = table.filter((row) => row.length > 3);
  const widths = head.map((_, i) => Math.max(...full.map((row) => String(row[i] ?? "").length)));
  for (const row of table)
    console.log(row.length > 3 ? row.map((c, i) => (i < left ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join("  ") : row.join("  "));
}

export const fmt = (v, d = 0) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(d) : "-");

export async function machineNote() {
  const { loadavg, cpus } = await import("node:os");
  const load = loadavg();
  console.log(`machine: ${cpus().length} cores, load average ${load.map((l) => l.toFixed(1)).join(" ")}`);
  if (load[0] > cpus().length) console.log("warning: the machine is busy with other work; every figure above is understated");
}
