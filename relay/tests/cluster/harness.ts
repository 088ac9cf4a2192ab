// Test harness for the relay as a cluster: the engine (redis-server on a free loopback port), three
// relay instances sharing it and one cluster key, and a round-robin balancer in front of them.
// Every process is stopped by `Cluster.stop` (each test file calls it after its tests), and killed
// when the test process exits.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import WebSocket from "ws";
import { RELAY_BIN, startRelay, until, type Relay } from "../harness";
import { Balancer } from "./balancer";
import { Resp, dumpEngine, type EngineEntry } from "./resp";

export const REDIS_SERVER = process.env.ZESTREL_REDIS_SERVER ?? "redis-server";
/** ZESTREL_CLUSTER_TLS=1: the instances reach the engine over its TLS port (rediss://). */
export const ENGINE_TLS = process.env.ZESTREL_CLUSTER_TLS === "1";

/**
 * A throw-away authority in `dir` ("ca", and "rogue", another one), the engine's certificate for
 * 127.0.0.1 and a client certificate for the instances, all signed by "ca". Gives file paths.
 */
export function testCertificates(dir: string) {
  const f = (name: string) => join(dir, name);
  const openssl = (...args: string[]) => execFileSync("openssl", args, { stdio: "pipe" });
  for (const ca of ["ca", "rogue"])
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", `/CN=${ca}`, "-keyout", f(`${ca}.key`), "-out", f(`${ca}.pem`));
  const sign = (name: string, ext: string) => {
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", `/CN=${name}`, "-keyout", f(`${name}.key`), "-out", f(`${name}.csr`));
    writeFileSync(f(`${name}.ext`), ext);
    openssl("x509", "-req", "-in", f(`${name}.csr`), "-CA", f("ca.pem"), "-CAkey", f("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", f(`${name}.ext`), "-out", f(`${name}.pem`));
  };
  sign("engine", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  sign("relay", "extendedKeyUsage=clientAuth\n");
  return {
    ca: f("ca.pem"),
    rogue: f("rogue.pem"),
    engine: { cert: f("engine.pem"), key: f("engine.key") },
    client: { cert: f("relay.pem"), key: f("relay.key") },
  };
}

/** redis-server's options for a TLS port that wants client certificates from `certs.ca`. */
export function engineTlsArgs(certs: ReturnType<typeof testCertificates>, tlsPort: number): string[] {
  return ["--tls-port", String(tlsPort), "--tls-cert-file", certs.engine.cert, "--tls-key-file", certs.engine.key,
    "--tls-ca-cert-file", certs.ca, "--tls-auth-clients", "yes"];
}

const children = new Set<ChildProcess>();
process.on("exit", () => {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill("SIGKILL");
});

function watch(proc: ChildProcess): ChildProcess {
  children.add(proc);
  proc.on("exit", () => children.delete(proc));
  return proc;
}

/** A loopback port that was free a moment ago. */
export async function freePort(): Promise<number> {
  const s = createServer();
  await new Promise<void>((res) => s.listen(0, "127.0.0.1", res));
  const { port } = s.address() as AddressInfo;
  await new Promise<void>((res) => s.close(() => res()));
  return port;
}

function exited(proc: ChildProcess): Promise<void> {
  if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
  return new Promise((res) => proc.once("exit", () => res()));
}

/** Sends `signal`, and SIGKILL if the process is still there after `graceMs`. */
async function stopProcess(proc: ChildProcess, signal: NodeJS.Signals, graceMs = 5000): Promise<void> {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  proc.kill(signal);
  const timer = setTimeout(() => proc.kill("SIGKILL"), graceMs);
  await exited(proc);
  clearTimeout(timer);
}

/** redis-server on loopback. `persistent` keeps its data in an append-only file across restarts. */
export class Engine {
  proc: ChildProcess | undefined;
  private out = "";

  private constructor(
    readonly port: number,
    readonly dir: string,
    readonly persistent: boolean,
    readonly password: string | undefined,
    readonly extra: string[],
  ) {}

  /** `extra`: more of redis-server's options (for example ACL users). */
  static async start(dir: string, persistent = false, password?: string, extra: string[] = []): Promise<Engine> {
    const e = new Engine(await freePort(), dir, persistent, password, extra);
    await e.start();
    return e;
  }

  get url(): string {
    return `redis://127.0.0.1:${this.port}`;
  }

  /** The engine's own output so far. */
  log(): string {
    return this.out;
  }

  async start(): Promise<void> {
    const args = ["--port", String(this.port), "--bind", "127.0.0.1", "--save", "", "--dir", this.dir];
    args.push("--appendonly", this.persistent ? "yes" : "no", "--daemonize", "no", "--loglevel", "warning");
    if (this.password !== undefined) args.push("--requirepass", this.password);
    args.push(...this.extra);
    const proc = watch(spawn(REDIS_SERVER, args, { stdio: ["ignore", "pipe", "pipe"] }));
    proc.stdout!.on("data", (d: Buffer) => (this.out += d.toString()));
    proc.stderr!.on("data", (d: Buffer) => (this.out += d.toString()));
    this.proc = proc;
    await until(
      async () => {
        if (proc.exitCode !== null) throw new Error(`redis-server exited with ${proc.exitCode}: ${this.out}`);
        try {
          const c = await Resp.connect(this.port);
          const r = await c.command("PING");
          c.close();
          // With a password the engine answers NOAUTH: it is up all the same.
          return (Buffer.isBuffer(r) && r.toString() === "PONG") || (r instanceof Error && r.message.startsWith("NOAUTH"));
        } catch {
          return false;
        }
      },
      20_000,
      "the engine to answer",
    );
  }

  /** Stops the engine: SIGTERM lets it write its append-only file, SIGKILL does not. */
  async stop(signal: NodeJS.Signals = "SIGTERM"): Promise<void> {
    if (this.proc) await stopProcess(this.proc, signal);
    this.proc = undefined;
  }

  dump(): Promise<EngineEntry[]> {
    return dumpEngine(this.port);
  }
}

export const NAMES = ["a", "b", "c"] as const;
export type Name = (typeof NAMES)[number];

export interface ClusterOptions {
  /** Options added to every instance's command line. */
  args?: string[];
  /** The engine keeps its data on disk (append-only file) across a restart. */
  persistent?: boolean;
}

/**
 * Three relay instances a, b, c on one engine and one key file, behind a balancer. Each instance's
 * `origin` is the balancer's (the instances' --public-base), so phones may dial any instance directly.
 */
export class Cluster {
  readonly instances = new Map<Name, Relay>();
  /** Instances that were killed and replaced, for their stderr. */
  private readonly retired: [Name, Relay][] = [];

  private constructor(
    readonly dir: string,
    readonly keyFile: string,
    readonly engine: Engine,
    readonly lb: Balancer,
    readonly args: string[],
    /** How the instances reach the engine (--cluster and, over TLS, its certificates). */
    readonly engineArgs: string[],
  ) {}

  static async start(opts: ClusterOptions = {}): Promise<Cluster> {
    const dir = mkdtempSync(join(tmpdir(), "zestrel-cluster-"));
    const keyFile = join(dir, "cluster.key");
    writeFileSync(keyFile, randomBytes(32).toString("hex") + "\n", { mode: 0o600 });
    let extra: string[] = [];
    let engineArgs: (e: Engine) => string[] = (e) => ["--cluster", e.url];
    if (ENGINE_TLS) {
      const certs = testCertificates(dir);
      const tlsPort = await freePort();
      extra = engineTlsArgs(certs, tlsPort);
      engineArgs = () => ["--cluster", `rediss://127.0.0.1:${tlsPort}`, "--cluster-ca-file", certs.ca,
        "--cluster-cert", certs.client.cert, "--cluster-cert-key", certs.client.key];
    }
    const engine = await Engine.start(dir, opts.persistent ?? false, undefined, extra);
    const lb = await Balancer.start();
    const c = new Cluster(dir, keyFile, engine, lb, opts.args ?? [], engineArgs(engine));
    try {
      for (const name of NAMES) await c.startInstance(name);
    } catch (e) {
      await c.stop();
      throw e;
    }
    return c;
  }

  /** The balancer's address: what phones and desktop pages dial, and the phone page's origin. */
  get ws(): string {
    return `ws://127.0.0.1:${this.lb.port}`;
  }
  get origin(): string {
    return `http://127.0.0.1:${this.lb.port}`;
  }

  /** The command line of an instance, without the relay's own --port 0. */
  instanceArgs(name: Name): string[] {
    return [
      ...this.engineArgs,
      "--cluster-key-file",
      this.keyFile,
      "--instance",
      name,
      "--public-base",
      this.origin,
      ...this.args,
    ];
  }

  async startInstance(name: Name): Promise<Relay> {
    const relay = await startRelay(this.instanceArgs(name));
    watch(relay.proc);
    const r: Relay = { ...relay, origin: this.origin };
    const old = this.instances.get(name);
    if (old) this.retired.push([name, old]);
    this.instances.set(name, r);
    this.lb.backends[NAMES.indexOf(name)] = r.port;
    return r;
  }

  get(name: Name): Relay {
    const r = this.instances.get(name);
    if (!r) throw new Error(`instance ${name} is not running`);
    return r;
  }

  /** Ends one instance (kill -9 unless told otherwise); the balancer skips it from then on. */
  async kill(name: Name, signal: NodeJS.Signals = "SIGKILL"): Promise<void> {
    const r = this.get(name);
    this.lb.backends[NAMES.indexOf(name)] = 0;
    r.proc.kill(signal);
    await exited(r.proc);
  }

  /** Everything the instances wrote on stderr, each line prefixed with its instance. */
  stderr(): string {
    let all = "";
    for (const [name, r] of [...this.retired, ...this.instances]) all += r.stderr().replace(/^(?=.)/gm, `[${name}] `);
    return all;
  }

  async stop(): Promise<void> {
    await this.lb.stop();
    await Promise.all([...this.instances.values()].map((r) => stopProcess(r.proc, "SIGTERM")));
    await this.engine.stop("SIGKILL");
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/** Runs the relay to its exit (or kills it after `timeoutMs`); gives its exit code, output and whether it listened. */
export async function runRelayToExit(
  args: string[],
  timeoutMs = 20_000,
): Promise<{ code: number | null; stderr: string; stdout: string }> {
  const proc = watch(spawn(RELAY_BIN, ["--port", "0", ...args], { stdio: ["ignore", "pipe", "pipe"] }));
  let stderr = "";
  let stdout = "";
  proc.stderr!.on("data", (d: Buffer) => (stderr += d.toString()));
  proc.stdout!.on("data", (d: Buffer) => (stdout += d.toString()));
  const timer = setTimeout(() => proc.kill("SIGKILL"), timeoutMs);
  await exited(proc);
  clearTimeout(timer);
  return { code: proc.exitCode, stderr, stdout };
}

/** A WebSocket as the pages' socket interfaces want it; `origin` is sent as the Origin header (phones). */
export function nodeSocket<T>(url: string, origin?: string): T {
  const ws = origin === undefined ? new WebSocket(url) : new WebSocket(url, { headers: { Origin: origin } });
  ws.on("error", () => {});
  return ws as unknown as T;
}

/** Health of one instance: the HTTP status and the parsed body. */
export async function clusterHealth(relay: Relay): Promise<{ status: number; body: ClusterHealth }> {
  const res = await fetch(`${relay.http}/healthz`);
  return { status: res.status, body: (await res.json()) as ClusterHealth };
}

export interface ClusterHealth {
  ok: boolean;
  sessions: number;
  phones: number;
  connections: number;
  cluster?: { instance: string; engine: string; instances: number; sessions: number };
}

/** Waits until `text()` contains `needle`. */
export function waitForText(text: () => string, needle: string, timeoutMs = 15_000): Promise<void> {
  return until(() => text().includes(needle), timeoutMs, `"${needle}" in ${text().slice(-2000)}`);
}
