// Test harness for the relay as a cluster: the engine (redis-server on a free loopback port, or a
// Redis Cluster of three masters with ZESTREL_CLUSTER_ENGINE=sharded), three relay instances
// sharing it and one cluster key, and a round-robin balancer in front of them.
// Every process is stopped by `Cluster.stop` (each test file calls it after its tests), and killed
// when the test process exits.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { createHash, createHmac, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import WebSocket from "ws";
import { RELAY_BIN, startRelay, until, type Relay } from "../harness";
import { Balancer } from "./balancer";
import { Resp, dumpEngine, type EngineEntry, type Reply } from "./resp";

export const REDIS_SERVER = process.env.ZESTREL_REDIS_SERVER ?? "redis-server";
/** ZESTREL_CLUSTER_TLS=1: the instances reach the engine over its TLS port (rediss://). */
export const ENGINE_TLS = process.env.ZESTREL_CLUSTER_TLS === "1";
/** ZESTREL_CLUSTER_ENGINE=sharded: the engine is a Redis Cluster of three masters (redis+cluster://). */
export const SHARDED = process.env.ZESTREL_CLUSTER_ENGINE === "sharded";
export const REDIS_CLI = process.env.ZESTREL_REDIS_CLI ?? "redis-cli";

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
  // A Redis Cluster node speaks TLS on its cluster bus too, as server and as client.
  sign("node", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth,clientAuth\n");
  return {
    ca: f("ca.pem"),
    rogue: f("rogue.pem"),
    engine: { cert: f("engine.pem"), key: f("engine.key") },
    client: { cert: f("relay.pem"), key: f("relay.key") },
    node: { cert: f("node.pem"), key: f("node.key") },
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

  /** Sends the engine's process a signal (SIGSTOP stalls it, SIGCONT lets it go on). */
  signal(sig: NodeJS.Signals): void {
    this.proc?.kill(sig);
  }
}

/** How a Redis Cluster is made (see ShardedEngine.start). */
export interface ShardedOptions {
  /** The nodes speak TLS (to clients with certificates of `certs.ca`, and among themselves). */
  certs?: ReturnType<typeof testCertificates>;
  /** Each master gets a replica, which takes over when its master fails. */
  replicas?: boolean;
  /** More of redis-server's options for every node (for example ACL users). */
  nodeArgs?: string[];
  /** A user that may do everything, for the harness's own connections, redis-cli and replication. */
  auth?: [user: string, password: string];
}

/**
 * A Redis Cluster of three masters (and with `replicas` a replica each) on loopback, made with
 * `redis-cli --cluster create`. Its nodes keep their cluster configuration in `dir` across a stop
 * and start, so that they come back as the same cluster (without their data unless `persistent`).
 */
export class ShardedEngine {
  private readonly nodes: Engine[];
  /** With TLS: each node's TLS port (clients and the cluster bus speak TLS there). */
  readonly tlsPorts: number[];

  private constructor(nodes: Engine[], tlsPorts: number[], private readonly opts: ShardedOptions) {
    this.nodes = nodes;
    this.tlsPorts = tlsPorts;
  }

  static async start(dir: string, persistent = false, opts: ShardedOptions = {}): Promise<ShardedEngine> {
    const nodes: Engine[] = [];
    const tlsPorts: number[] = [];
    const { certs } = opts;
    for (let i = 0; i < (opts.replicas ? 6 : 3); i++) {
      const nodeDir = join(dir, `node${i}`);
      mkdirSync(nodeDir, { recursive: true });
      // With replicas, a short node time-out: a replica takes over from a failed master within seconds.
      const extra = ["--cluster-enabled", "yes", "--cluster-config-file", "nodes.conf", "--cluster-node-timeout", opts.replicas ? "1000" : "2000"];
      if (certs) {
        const tlsPort = await freePort();
        tlsPorts.push(tlsPort);
        extra.push("--tls-port", String(tlsPort), "--tls-cert-file", certs.node.cert, "--tls-key-file", certs.node.key,
          "--tls-ca-cert-file", certs.ca, "--tls-auth-clients", "yes", "--tls-cluster", "yes", "--tls-replication", "yes");
      }
      if (opts.auth) extra.push("--masteruser", opts.auth[0], "--masterauth", opts.auth[1]);
      // A replica copies its master at once (and can take over only once it has).
      if (opts.replicas) extra.push("--repl-diskless-sync-delay", "0");
      extra.push(...(opts.nodeArgs ?? []));
      nodes.push(await Engine.start(nodeDir, persistent, undefined, extra));
    }
    const e = new ShardedEngine(nodes, tlsPorts, opts);
    const at = certs ? tlsPorts : nodes.map((n) => n.port);
    e.cli("--cluster", "create", ...at.map((p) => `127.0.0.1:${p}`), ...(opts.replicas ? ["--cluster-replicas", "1"] : []), "--cluster-yes");
    await e.ready();
    return e;
  }

  /** Runs redis-cli (over TLS, and logged in, when the nodes want it); gives its output. */
  cli(...args: string[]): string {
    const { certs, auth } = this.opts;
    const tls = certs ? ["--tls", "--cacert", certs.ca, "--cert", certs.client.cert, "--key", certs.client.key] : [];
    const login = auth ? ["--user", auth[0], "--pass", auth[1], "--no-auth-warning"] : [];
    return execFileSync(REDIS_CLI, [...tls, ...login, ...args], { stdio: "pipe" }).toString();
  }

  /** A plain connection to a node, logged in when the nodes want it. */
  async connect(port: number): Promise<Resp> {
    const c = await Resp.connect(port);
    if (this.opts.auth) await c.command("AUTH", ...this.opts.auth);
    return c;
  }

  /** Waits until every running node sees every slot served, and every replica holds its master's copy. */
  async ready(): Promise<void> {
    await until(
      async () => {
        for (const n of this.nodes) {
          if (!n.proc) continue;
          const c = await this.connect(n.port);
          const info = String(await c.command("CLUSTER", "INFO"));
          const replication = String(await c.command("INFO", "replication"));
          c.close();
          if (!info.includes("cluster_state:ok")) return false;
          if (replication.includes("role:slave") && !replication.includes("master_link_status:up")) return false;
        }
        return true;
      },
      20_000,
      "the Redis Cluster to serve every slot",
    );
  }

  /** A running node's plain port. */
  private get anyPort(): number {
    return this.nodes.find((n) => n.proc)!.port;
  }

  /** The masters' plain ports, each with the first and last slot of its ranges, as a running node sees them. */
  async masters(): Promise<{ port: number; slots: [number, number][] }[]> {
    const c = await this.connect(this.anyPort);
    try {
      const slots = await c.command("CLUSTER", "SLOTS");
      if (!Array.isArray(slots)) throw new Error("bad CLUSTER SLOTS reply");
      const byPort = new Map<number, [number, number][]>();
      for (const range of slots) {
        if (!Array.isArray(range)) continue;
        let port = Number((range[2] as Reply[])[1]);
        // Over TLS the map names TLS ports: the harness knows each node by its plain one.
        if (this.tlsPorts.includes(port)) port = this.nodes[this.tlsPorts.indexOf(port)]!.port;
        byPort.set(port, [...(byPort.get(port) ?? []), [Number(range[0]), Number(range[1])]]);
      }
      return [...byPort].map(([port, ranges]) => ({ port, slots: ranges }));
    } finally {
      c.close();
    }
  }

  /** The node whose plain port is `port`. */
  node(port: number): Engine {
    const n = this.nodes.find((x) => x.port === port);
    if (!n) throw new Error(`no node on ${port}`);
    return n;
  }

  /** How redis-cli names the node on `port` (its TLS port with TLS). */
  cliAddress(port: number): string {
    return `127.0.0.1:${this.tlsPorts.length ? this.tlsPorts[this.nodes.indexOf(this.node(port))] : port}`;
  }

  /** The node the instances are given; they find the others from it. */
  get port(): number {
    return this.nodes[0]!.port;
  }
  get ports(): number[] {
    return this.nodes.map((n) => n.port);
  }
  get url(): string {
    return `redis+cluster://127.0.0.1:${this.port}`;
  }

  log(): string {
    return this.nodes.map((n, i) => n.log().replace(/^(?=.)/gm, `[node${i}] `)).join("");
  }

  async start(): Promise<void> {
    for (const n of this.nodes) if (!n.proc) await n.start();
    await this.ready();
  }

  async stop(signal: NodeJS.Signals = "SIGTERM"): Promise<void> {
    await Promise.all(this.nodes.map((n) => n.stop(signal)));
  }

  async dump(): Promise<EngineEntry[]> {
    return (await Promise.all(this.nodes.map((n) => dumpEngine(n.port, 1)))).flat();
  }

  signal(sig: NodeJS.Signals): void {
    for (const n of this.nodes) n.signal(sig);
  }

  /** The port of the node that serves `key`'s slot. */
  async portFor(key: string): Promise<number> {
    const c = await this.connect(this.anyPort);
    try {
      const r = await c.command("CLUSTER", "KEYSLOT", key);
      const slots = await c.command("CLUSTER", "SLOTS");
      if (typeof r !== "number" || !Array.isArray(slots)) throw new Error("bad CLUSTER reply");
      for (const range of slots) {
        if (!Array.isArray(range)) continue;
        const [from, to, master] = range as [number, number, Reply[]];
        if (r >= from && r <= to) return Number(master[1]);
      }
      throw new Error(`no node serves slot ${r}`);
    } finally {
      c.close();
    }
  }
}

/** What the tests ask of either kind of engine. */
export type AnyEngine = Engine | ShardedEngine;

/** The engine key of a session's record, by the keyed hash of its code. */
export const sessionKey = (hcode: string) => `zestrel:{${hcode}}:s`;

/** The engine's name for a code: its keyed hash under the cluster's key, as the instances make it. */
export function codeHash(keyFile: string, code: string): string {
  const raw = readFileSync(keyFile).toString("latin1").replace(/\s+$/, "");
  const key = createHash("sha256").update(raw, "latin1").digest();
  return createHmac("sha256", key).update(`code:${code}`).digest("hex").slice(0, 32);
}

/** The instance (its name) whose channel `channel` is: "zestrel:i:<name>~..." or "zestrel:{i:<name>~...". */
export function channelOwner(channel: string): string {
  return /^zestrel:\{?i:([^~]+)~/.exec(channel)?.[1] ?? "";
}

const respStr = (r: Reply) => (Buffer.isBuffer(r) ? r.toString("latin1") : "");

/** The live channels of instances named `name`, on every node. */
export async function instanceChannels(engine: AnyEngine, name: string): Promise<string[]> {
  const out: string[] = [];
  const ports = engine instanceof ShardedEngine ? engine.ports : [engine.port];
  for (const port of ports) {
    const c = engine instanceof ShardedEngine ? await engine.connect(port) : await Resp.connect(port);
    const r = engine instanceof ShardedEngine
      ? await c.command("PUBSUB", "SHARDCHANNELS", `zestrel:{i:${name}~*`)
      : await c.command("PUBSUB", "CHANNELS", `zestrel:i:${name}~*`);
    c.close();
    if (Array.isArray(r)) out.push(...r.map(respStr));
  }
  return out;
}

/** Publishes raw bytes on an instance's channel, as anyone who reaches the engine could. */
export async function publishRaw(engine: AnyEngine, channel: string, payload: Buffer): Promise<void> {
  const sharded = engine instanceof ShardedEngine;
  const c = await Resp.connect(sharded ? await engine.portFor(channel) : engine.port);
  await c.command(sharded ? "SPUBLISH" : "PUBLISH", channel, payload);
  c.close();
}

/** Listens to every instance channel there is now (sharded) or will be (single); gives a closer. */
export async function spyOnChannels(engine: AnyEngine, got: (channel: string, payload: Buffer) => void): Promise<() => void> {
  const spies: Resp[] = [];
  const onPush = (r: Reply) => {
    if (!Array.isArray(r)) return;
    const kind = respStr(r[0]!);
    if (kind === "pmessage" && Buffer.isBuffer(r[3])) got(respStr(r[2]!), r[3]);
    if (kind === "smessage" && Buffer.isBuffer(r[2])) got(respStr(r[1]!), r[2]);
  };
  if (engine instanceof ShardedEngine) {
    for (const name of NAMES) {
      for (const ch of await instanceChannels(engine, name)) {
        const spy = await Resp.connect(await engine.portFor(ch));
        spy.onPush = onPush;
        await spy.command("SSUBSCRIBE", ch);
        spies.push(spy);
      }
    }
  } else {
    const spy = await Resp.connect(engine.port);
    spy.onPush = onPush;
    await spy.command("PSUBSCRIBE", "zestrel:i:*");
    spies.push(spy);
  }
  return () => spies.forEach((x) => x.close());
}

/** A command on the node that serves `key`. */
export async function keyCommand(engine: AnyEngine, key: string, ...args: (string | Buffer)[]): Promise<Reply> {
  const c = await Resp.connect(engine instanceof ShardedEngine ? await engine.portFor(key) : engine.port);
  try {
    return await c.command(...args);
  } finally {
    c.close();
  }
}

export const NAMES = ["a", "b", "c"] as const;
export type Name = (typeof NAMES)[number];

export interface ClusterOptions {
  /** Options added to every instance's command line. */
  args?: string[];
  /** The engine keeps its data on disk (append-only file) across a restart. */
  persistent?: boolean;
  /** How the Redis Cluster is made, when the engine is one. */
  sharded?: Omit<ShardedOptions, "certs">;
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
    readonly engine: AnyEngine,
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
    let engineArgs: (e: AnyEngine) => string[] = (e) => ["--cluster", e.url];
    if (ENGINE_TLS && !SHARDED) {
      const certs = testCertificates(dir);
      const tlsPort = await freePort();
      extra = engineTlsArgs(certs, tlsPort);
      engineArgs = () => ["--cluster", `rediss://127.0.0.1:${tlsPort}`, "--cluster-ca-file", certs.ca,
        "--cluster-cert", certs.client.cert, "--cluster-cert-key", certs.client.key];
    }
    let certs: ReturnType<typeof testCertificates> | undefined;
    if (SHARDED && ENGINE_TLS) {
      certs = testCertificates(dir);
      const tls = certs;
      engineArgs = (e) => ["--cluster", `rediss+cluster://127.0.0.1:${(e as ShardedEngine).tlsPorts[0]}`, "--cluster-ca-file", tls.ca,
        "--cluster-cert", tls.client.cert, "--cluster-cert-key", tls.client.key];
    }
    const engine: AnyEngine = SHARDED
      ? await ShardedEngine.start(dir, opts.persistent ?? false, { ...opts.sharded, certs })
      : await Engine.start(dir, opts.persistent ?? false, undefined, extra);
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
