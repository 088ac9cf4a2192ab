// A Redis Cluster that changes under traffic (the sharded runs only): slots move between masters
// (resharding) while phones stream across instances, and a master dies (kill -9) and its replica
// takes over; and the relay's own ACL user on a Redis Cluster. Each test file of the suite starts
// its own engine; this one gives every master a replica and a short node time-out.
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Client, joinPhone, openDesktop, resumeDesktop, startRelay, until, type Relay, type Session } from "../harness";
import { Cluster, ENGINE_TLS, codeHash, NAMES, SHARDED, ShardedEngine, clusterHealth, instanceChannels, runRelayToExit, sessionKey, waitForText, type Name } from "./harness";
import { type Reply } from "./resp";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const str = (r: Reply) => (Buffer.isBuffer(r) ? r.toString("latin1") : "");

/** A metric of one instance (its --metrics-listen address is in its log). */
async function metric(relay: Relay, name: string): Promise<number> {
  await waitForText(relay.stderr, "/metrics\n");
  const url = /metrics at (http:\/\/\S+\/metrics)/.exec(relay.stderr())![1]!;
  const text = await (await fetch(url)).text();
  const line = text.split("\n").find((l) => l.startsWith(`${name} `));
  return line ? Number(line.slice(name.length + 1)) : 0;
}

/**
 * Moves `slot` from the master on `from` to the one on `to` as redis-cli's resharding does, one
 * key at a time, with the slot half-moved for `pauseMs` (its keys' commands then get ASK, and
 * those about several keys TRYAGAIN). `meanwhile` starts once the slot is half-moved.
 */
async function moveSlot(engine: ShardedEngine, slot: number, from: number, to: number, pauseMs: number, meanwhile?: () => Promise<void>): Promise<void> {
  const src = await engine.connect(from);
  const dst = await engine.connect(to);
  try {
    const srcId = str(await src.command("CLUSTER", "MYID"));
    const dstId = str(await dst.command("CLUSTER", "MYID"));
    const [host, port] = engine.cliAddress(to).split(":") as [string, string];
    const check = (r: Reply) => {
      if (r instanceof Error) throw r;
    };
    check(await dst.command("CLUSTER", "SETSLOT", String(slot), "IMPORTING", srcId));
    check(await src.command("CLUSTER", "SETSLOT", String(slot), "MIGRATING", dstId));
    const during = meanwhile?.();
    for (;;) {
      const keys = await src.command("CLUSTER", "GETKEYSINSLOT", String(slot), "1");
      if (!Array.isArray(keys) || keys.length === 0) break;
      await sleep(pauseMs);
      check(await src.command("MIGRATE", host, port, "", "0", "5000", "KEYS", keys[0] as Buffer));
    }
    await sleep(pauseMs);
    check(await dst.command("CLUSTER", "SETSLOT", String(slot), "NODE", dstId));
    check(await src.command("CLUSTER", "SETSLOT", String(slot), "NODE", dstId));
    for (const m of await engine.masters()) {
      if (m.port === from || m.port === to) continue;
      const o = await engine.connect(m.port);
      check(await o.command("CLUSTER", "SETSLOT", String(slot), "NODE", dstId));
      o.close();
    }
    await during;
  } finally {
    src.close();
    dst.close();
  }
}

async function slotOf(engine: ShardedEngine, key: string): Promise<number> {
  const conn = await engine.connect(engine.port);
  const n = await conn.command("CLUSTER", "KEYSLOT", key);
  conn.close();
  if (typeof n !== "number") throw new Error("bad CLUSTER KEYSLOT reply");
  return n;
}

/** Which master serves `slot`. */
async function ownerOf(engine: ShardedEngine, slot: number): Promise<number> {
  for (const m of await engine.masters()) if (m.slots.some(([a, b]) => slot >= a && slot <= b)) return m.port;
  throw new Error(`nobody serves slot ${slot}`);
}

describe.runIf(SHARDED)("relay cluster: the Redis Cluster changes under traffic", () => {
  let c: Cluster;
  let engine: ShardedEngine;

  beforeAll(async () => {
    c = await Cluster.start({
      sharded: { replicas: true },
      args: ["--msg-rate", "100000", "--msg-burst", "100000", "--error-delay", "50", "--metrics-listen", "127.0.0.1:0"],
    });
    engine = c.engine as ShardedEngine;
  }, 120_000);

  afterAll(async () => {
    await c?.stop();
  });


  /** A desktop on one instance and its phone on another, for each pair of instances. */
  async function crossPairs(): Promise<{ s: Session; phone: Client; desk: Name; at: Name }[]> {
    const pairs = [];
    for (const [desk, at] of [["a", "b"], ["b", "c"], ["c", "a"]] as const) {
      const s = await openDesktop(c.get(desk));
      const [phone] = await joinPhone(c.get(at), s);
      await s.desktop.nextOfType("paired");
      pairs.push({ s, phone, desk, at });
    }
    return pairs;
  }

  /**
   * Every phone of `pairs` draws strokes (down, moves, up, a slide now and then), a frame every few
   * milliseconds, until stopped; gives what each sent.
   */
  function stream(pairs: { phone: Client }[]) {
    const sent: string[][] = pairs.map(() => []);
    let seq = 0;
    const timer = setInterval(() => {
      seq++;
      for (const [i, p] of pairs.entries()) {
        const step = seq % 12;
        const f =
          step === 0
            ? `{"t":"down","seq":${seq},"x":0.5,"y":0.5,"ts":${seq}}`
            : step === 11
              ? seq % 60 === 59
                ? `{"t":"slide","dir":"next","id":"s${String(seq).padStart(15, "0")}"}`
                : `{"t":"up","seq":${seq},"ts":${seq}}`
              : `{"t":"move","seq":${seq},"x":${step / 12},"y":0.25,"ts":${seq}}`;
        p.phone.send(f);
        sent[i]!.push(f);
      }
    }, 4);
    return { sent, stop: () => clearInterval(timer) };
  }

  /** What arrived is what was sent, in order, with at most some moves left out; gives how many moves were. */
  function inOrder(sent: string[], received: string[]): number {
    let j = 0;
    let skipped = 0;
    for (const f of received) {
      while (j < sent.length && sent[j] !== f) {
        expect(sent[j]!.startsWith('{"t":"move"'), `lost ${sent[j]}`).toBe(true);
        skipped++;
        j++;
      }
      expect(j, `unexpected or reordered ${f}`).toBeLessThan(sent.length);
      j++;
    }
    return skipped;
  }

  /** Samples every instance's /healthz until stopped; gives the answers that were not 200. */
  function watchHealth() {
    const bad: string[] = [];
    let on = true;
    const done = (async () => {
      while (on) {
        for (const name of NAMES) {
          const h = await clusterHealth(c.get(name)).catch((e: Error) => ({ status: 0, body: e.message }));
          if (h.status !== 200) bad.push(`${name}: ${h.status} ${JSON.stringify(h.body)}`);
        }
        await sleep(100);
      }
    })();
    return {
      stop: async () => {
        on = false;
        await done;
        return bad;
      },
    };
  }

  it("moves slots between masters while phones stream across instances: no frame but moves lost, order kept, sessions usable", async () => {
    const pairs = await crossPairs();
    // A room whose phone joins through another instance while the room's record is half-moved.
    const room = await openDesktop(c.get("a"), true);
    let joined: [Client, Record<string, unknown>] | undefined;
    const forgedBefore = await Promise.all(NAMES.map((n) => metric(c.get(n), "zestrel_relay_payloads_forged_total")));
    const health = watchHealth();
    const traffic = stream(pairs);
    const startedAt = Date.now();

    // The slots of every instance's channels (where the frames between instances go) and of every
    // session's record, each to the next master.
    const channelSlots = new Set<number>();
    for (const name of NAMES) for (const ch of await instanceChannels(engine, name)) channelSlots.add(await slotOf(engine, ch));
    const recordSlots = new Set<number>();
    for (const p of pairs) recordSlots.add(await slotOf(engine, sessionKey(codeHash(c.keyFile, p.s.code))));
    const roomSlot = await slotOf(engine, sessionKey(codeHash(c.keyFile, room.code)));
    recordSlots.add(roomSlot);
    const ports = (await engine.masters()).map((m) => m.port);
    const next = (port: number) => ports[(ports.indexOf(port) + 1) % ports.length]!;
    let moved = 0;
    for (const slot of [...recordSlots, ...channelSlots]) {
      const from = await ownerOf(engine, slot);
      const join = async () => {
        joined = await joinPhone(c.get("b"), room);
      };
      await moveSlot(engine, slot, from, next(from), recordSlots.has(slot) ? 400 : 100, slot === roomSlot && !joined ? join : undefined);
      moved++;
    }
    const reshardMs = Date.now() - startedAt;
    await sleep(1000);
    traffic.stop();
    const last = pairs.map((_, i) => traffic.sent[i]!.at(-1)!);
    for (const [i, p] of pairs.entries()) {
      try {
      await until(() => p.s.desktop.frames.includes(last[i]!), 15_000, `the last frame of pair ${p.desk}/${p.at}: ${c.stderr().slice(-3000)}`);
      } catch (e) {
        for (const n of NAMES) {
          const url = /metrics at (http:\/\/\S+\/metrics)/.exec(c.get(n).stderr())![1]!;
          console.log(n, (await (await fetch(url)).text()).split("\n").filter((l) => /forged|stale|publish|loss|takeover/.test(l)).join(" | "));
        }
        for (const n of NAMES) console.log(n, await instanceChannels(engine, n));
        console.log(JSON.stringify(await engine.masters()));
        console.log(p.s.desktop.frames.slice(-5), traffic.sent[i]!.length, p.s.desktop.frames.length);
        throw e;
      }
    }
    const notHealthy = await health.stop();

    for (const [i, p] of pairs.entries()) {
      const skipped = inOrder(traffic.sent[i]!, p.s.desktop.unread());
      console.log(`resharding: pair ${p.desk}/${p.at}: ${traffic.sent[i]!.length} frames sent, ${skipped} moves left out`);
    }
    console.log(`resharding: ${moved} slots moved in ${reshardMs} ms under traffic`);
    const forgedAfter = await Promise.all(NAMES.map((n) => metric(c.get(n), "zestrel_relay_payloads_forged_total")));
    expect(forgedAfter, "payloads refused as forged or replayed").toEqual(forgedBefore);
    expect(notHealthy, "health answers other than 200 during the resharding").toEqual([]);
    // Every script on a half-moved slot went where it had to (ASK, TRYAGAIN), none was refused.
    expect(c.stderr()).not.toMatch(/refused|lost|failed/);

    expect(joined?.[1]).toMatchObject({ t: "welcome", room: true, slot: 1 });
    expect(await room.desktop.next()).toEqual({ t: "joined", slot: 1 });
    room.desktop.send({ t: "end" });
    await joined![0].waitClosed();

    // The sessions whose records moved resume on another instance, and their phones rejoin.
    for (const p of pairs) {
      await p.s.desktop.drop();
      const other = NAMES.find((n) => n !== p.desk && n !== p.at)!;
      const resumed = await resumeDesktop(c.get(other), p.s);
      expect(await resumed.next()).toMatchObject({ t: "session", code: p.s.code });
      expect(await resumed.next()).toEqual({ t: "paired" });
      p.phone.send('{"t":"down","seq":1,"x":0.5,"y":0.5,"ts":1}');
      expect(await resumed.nextOfType("down")).toMatchObject({ seq: 1 });
      resumed.send({ t: "end" });
      await p.phone.waitClosed();
    }
    // And new sessions pair across instances.
    const fresh = await crossPairs();
    for (const p of fresh) {
      p.phone.send('{"t":"up","seq":2,"ts":2}');
      expect(await p.s.desktop.nextText()).toBe('{"t":"up","seq":2,"ts":2}');
      p.s.desktop.send({ t: "end" });
      await p.phone.waitClosed();
    }
  }, 120_000);

  it("follows a replica that takes over from a master killed under traffic, saying so on /healthz and /metrics meanwhile", async () => {
    const pairs = await crossPairs();
    const traffic = stream(pairs);
    // The master of the cluster-wide keys (the running list, the totals): the hardest one to lose.
    const victim = { port: await ownerOf(engine, await slotOf(engine, "zestrel:{g}:live")) };
    const killedAt = Date.now();
    await engine.node(victim.port).stop("SIGKILL");
    try {
      for (const name of NAMES) {
        await until(async () => (await clusterHealth(c.get(name))).status === 503, 10_000, `/healthz of ${name} to say 503`);
      }
      const seenMs = Date.now() - killedAt;
      const { body } = await clusterHealth(c.get("a"));
      expect(body).toMatchObject({ ok: false, cluster: { engine: "down" } });
      expect(await metric(c.get("a"), "zestrel_relay_engine_up")).toBe(0);
      for (const name of NAMES) await waitForText(c.get(name).stderr, "cluster engine connection lost");
      // No new session while a master is missing: 1013, try again later.
      const refused = await Client.open(`${c.get("b").ws}/ws/desktop`);
      expect(await refused.waitClosed(5_000)).toBe(1013);

      for (const name of NAMES) {
        await until(async () => (await clusterHealth(c.get(name))).status === 200, 30_000, `/healthz of ${name} to be 200 again: ${c.stderr().slice(-3000)}`);
      }
      const backMs = Date.now() - killedAt;
      console.log(`fail-over: every instance said 503 ${seenMs} ms after kill -9 of a master, 200 again after ${backMs} ms`);
      for (const name of NAMES) await waitForText(c.get(name).stderr, "cluster engine connection restored");
      expect(await metric(c.get("a"), "zestrel_relay_engine_up")).toBe(1);
      expect((await engine.masters()).map((m) => m.port)).not.toContain(victim.port);
    } finally {
      traffic.stop();
    }

    // The running sessions (their records were copied to the replicas) stream again.
    for (const p of pairs) {
      let seq = 100_000;
      await until(
        async () => {
          p.phone.send(`{"t":"move","seq":${++seq},"x":0.5,"y":0.5,"ts":${seq}}`);
          await sleep(100);
          return p.s.desktop.frames.some((f) => f.includes(`"seq":${seq}`));
        },
        15_000,
        `pair ${p.desk}/${p.at} to stream after the fail-over: ${c.stderr().slice(-3000)}`,
      );
    }
    // New desktops get sessions again, and pair across instances.
    const fresh = await crossPairs();
    for (const p of [...pairs, ...fresh]) {
      p.s.desktop.send({ t: "end" });
      await p.phone.waitClosed();
    }
    for (const name of NAMES) expect(c.get(name).proc.exitCode, `instance ${name} still runs`).toBeNull();
  }, 120_000);
});

// The user the relay's documentation gives for a Redis Cluster: only the commands, keys and
// channels the relay needs (relay/CLUSTER.md, "ACL and TLS").
const RELAY_ACL = (password: string) => [
  "zestrel", "on", `>${password}`, "resetchannels", "~zestrel:*", "&zestrel:*", "-@all",
  "+ping", "+asking", "+cluster|slots", "+evalsha", "+eval", "+mget", "+zrem", "+spublish", "+ssubscribe",
  "+pubsub|shardnumsub", "+time", "+exists", "+get", "+set", "+del", "+pexpire", "+zadd", "+zcard", "+zscore",
  "+zrange", "+zremrangebyscore", "+hmget", "+hset",
];

describe.runIf(SHARDED && !ENGINE_TLS)("relay cluster: an ACL user on a Redis Cluster", () => {
  it("serves with no more rights than it needs, its password from a file or the environment, and a wrong one is a clear exit", async () => {
    const dir = mkdtempSync(join(tmpdir(), "zestrel-cluster-acl-"));
    const keyFile = join(dir, "cluster.key");
    writeFileSync(keyFile, randomBytes(32).toString("hex"), { mode: 0o600 });
    const passFile = join(dir, "engine.pass");
    writeFileSync(passFile, "acl-pass-654\n", { mode: 0o600 });
    const nodeArgs = ["--user", "default", "off", "--user", "admin", "on", ">admin-pass-987", "~*", "&*", "+@all", "--user", ...RELAY_ACL("acl-pass-654")];
    const engine = await ShardedEngine.start(dir, false, { nodeArgs, auth: ["admin", "admin-pass-987"] });
    const url = `redis+cluster://zestrel@127.0.0.1:${engine.port}`;
    const relays: Relay[] = [];
    try {
      relays.push(await startRelay(["--cluster", url, "--cluster-key-file", keyFile, "--cluster-password-file", passFile, "--instance", "a"]));
      process.env.ZESTREL_CLUSTER_PASSWORD = "acl-pass-654";
      try {
        relays.push(await startRelay(["--cluster", url, "--cluster-key-file", keyFile, "--instance", "b"]));
      } finally {
        delete process.env.ZESTREL_CLUSTER_PASSWORD;
      }
      const [a, b] = relays as [Relay, Relay];
      for (const r of relays) expect(await clusterHealth(r)).toMatchObject({ status: 200, body: { cluster: { engine: "up" } } });

      // A pair across the two instances streams, also while the slots of a's channels move.
      const s = await openDesktop(a);
      const [phone, welcome] = await joinPhone(b, s);
      expect(welcome).toMatchObject({ t: "welcome", slot: 1 });
      expect(await s.desktop.next()).toEqual({ t: "paired" });
      const move = (seq: number) => `{"t":"move","seq":${seq},"x":0.5,"y":0.5,"ts":${seq}}`;
      phone.send(move(1));
      expect(await s.desktop.nextText()).toBe(move(1));
      const ports = (await engine.masters()).map((m) => m.port);
      const slides: string[] = [];
      for (const ch of await instanceChannels(engine, "a")) {
        const slot = await slotOf(engine, ch);
        const from = await ownerOf(engine, slot);
        await moveSlot(engine, slot, from, ports[(ports.indexOf(from) + 1) % ports.length]!, 50);
        slides.push(`{"t":"slide","dir":"next","id":"moved-${String(slot).padStart(10, "0")}"}`);
        phone.send(slides.at(-1)!);
      }
      phone.send(move(2));
      expect(await s.desktop.nextOfType("move")).toEqual(JSON.parse(move(2)));
      expect(s.desktop.frames.filter((f) => f.includes('"slide"'))).toEqual(slides);
      // The desktop resumes through b: the record, the running list and the take-over checks.
      await s.desktop.drop();
      const resumed = await resumeDesktop(b, s);
      expect(await resumed.next()).toMatchObject({ t: "session", code: s.code });
      resumed.send({ t: "end" });
      await phone.waitClosed();
    } finally {
      for (const r of relays) await r.stop();
    }
    for (const r of relays) {
      expect(r.stderr()).toContain(`joined the cluster at ${url}`);
      expect(r.stderr()).not.toMatch(/NOPERM|refused|acl-pass-654/);
    }

    const wrong = await runRelayToExit(["--cluster", `redis+cluster://zestrel:nope-000@127.0.0.1:${engine.port}`, "--cluster-key-file", keyFile]);
    expect(wrong.code).toBe(1);
    expect(wrong.stderr).toContain(`zestrel-relay: cannot reach the cluster engine at ${url}: WRONGPASS`);
    expect(wrong.stderr).not.toContain("nope-000");
    await engine.stop("SIGKILL");
    rmSync(dir, { recursive: true, force: true });
  }, 60_000);
});
