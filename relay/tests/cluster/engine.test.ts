// The engine goes away and comes back while the cluster runs; and an engine that cannot be
// reached when an instance starts.
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Client, joinPhone, openDesktop, resumeDesktop, startRelay, until } from "../harness";
import { Cluster, Engine, NAMES, SHARDED, clusterHealth, freePort, runRelayToExit, waitForText } from "./harness";

const move = (seq: number) => `{"t":"move","seq":${seq},"x":0.5,"y":0.5,"ts":${seq}}`;

describe.each([
  { persistent: true, what: "with its data on disk" },
  { persistent: false, what: "empty" },
])("relay cluster: the engine restarts $what", ({ persistent }) => {
  let c: Cluster;

  beforeAll(async () => {
    c = await Cluster.start({ persistent, args: ["--error-delay", "50"] });
  });

  afterAll(async () => {
    await c?.stop();
  });

  it("the relays say so, keep same-instance traffic meanwhile, and serve sessions across instances after", async () => {
    const cross = await openDesktop(c.get("a"));
    const [crossPhone] = await joinPhone(c.get("b"), cross);
    await cross.desktop.nextOfType("paired");
    const local = await openDesktop(c.get("c"));
    const [localPhone] = await joinPhone(c.get("c"), local);
    await local.desktop.nextOfType("paired");
    crossPhone.send(move(1));
    expect(await cross.desktop.nextText()).toBe(move(1));

    await c.engine.stop();
    for (const name of NAMES) await waitForText(c.get(name).stderr, "cluster engine connection lost");

    const { status, body } = await clusterHealth(c.get("a"));
    expect(status).toBe(503);
    expect(body).toMatchObject({ ok: false, cluster: { instance: "a", engine: "down" } });
    // No fresh session while the codes cannot be reserved.
    const refused = await Client.open(`${c.get("b").ws}/ws/desktop`);
    expect.soft(await refused.waitClosed()).toBe(1013);
    expect(refused.frames).toEqual([]);
    // Sockets on one instance still talk to each other.
    localPhone.send(move(2));
    expect(await local.desktop.nextText()).toBe(move(2));

    await c.engine.start();
    for (const name of NAMES) await waitForText(c.get(name).stderr, "cluster engine connection restored", 30_000);
    for (const name of NAMES) {
      await until(async () => (await clusterHealth(c.get(name))).status === 200, 10_000, `/healthz of ${name} to be 200`);
    }

    // The session that spans two instances streams again (frames sent in the gap may be lost).
    await until(
      async () => {
        crossPhone.send(move(3));
        await new Promise((r) => setTimeout(r, 200));
        return cross.desktop.frames.includes(move(3));
      },
      15_000,
      `cross-instance streaming after the restart: ${c.stderr()}`,
    );
    cross.desktop.send({ t: "keep", on: true });
    expect(await crossPhone.nextOfType("keep")).toEqual({ t: "keep", on: true });
    // The engine knows the session again: its desktop resumes on a third instance.
    await cross.desktop.drop();
    const resumed = await resumeDesktop(c.get("c"), cross);
    expect(await resumed.next()).toMatchObject({ t: "session", code: cross.code });
    expect(await resumed.next()).toEqual({ t: "paired" });
    crossPhone.send(move(5));
    expect(await resumed.nextOfType("move")).toEqual(JSON.parse(move(5)));
    cross.desktop = resumed;

    // And a new one pairs across instances.
    const fresh = await openDesktop(c.get("b"), true);
    const [p, w] = await joinPhone(c.get("a"), fresh);
    expect(w).toMatchObject({ t: "welcome", room: true, slot: 1 });
    expect(await fresh.desktop.next()).toEqual({ t: "joined", slot: 1 });
    p.send(move(4));
    expect(await fresh.desktop.nextText()).toBe(`{"t":"phone","s":1,"m":${move(4)}}`);

    for (const s of [cross, local, fresh]) s.desktop.send({ t: "end" });
    for (const x of [crossPhone, localPhone, p]) await x.waitClosed();
  }, 90_000);
});

// The command-line test (tests/scripts/cli_test.sh) covers the options' own errors: a URL without
// a key file, a malformed URL, a short key.
// How an instance logs in is the same for either kind of engine: run once, with the single one.
describe.skipIf(SHARDED)("relay cluster: start-up", () => {
  it("logs in as an ACL user kept to the relay's keys and channels, its password in the URL, a file or the environment", async () => {
    const dir = mkdtempSync(join(tmpdir(), "zestrel-cluster-acl-"));
    const keyFile = join(dir, "cluster.key");
    writeFileSync(keyFile, randomBytes(32).toString("hex"), { mode: 0o600 });
    const passFile = join(dir, "engine.pass");
    writeFileSync(passFile, "acl-pass-321\n", { mode: 0o600 });
    const acl = ["--user", "default", "off", "--user", "zestrel", "on", ">acl-pass-321", "~zestrel:*", "&zestrel:*", "+@all", "-@dangerous"];
    const engine = await Engine.start(dir, false, undefined, acl);
    const at = `127.0.0.1:${engine.port}`;
    try {
      for (const way of [
        { url: `redis://zestrel:acl-pass-321@${at}`, args: [] as string[] },
        { url: `redis://zestrel@${at}`, args: ["--cluster-password-file", passFile] },
        { url: `redis://zestrel@${at}`, args: [], env: "acl-pass-321" },
      ]) {
        if (way.env) process.env.ZESTREL_CLUSTER_PASSWORD = way.env;
        let relay;
        try {
          relay = await startRelay(["--cluster", way.url, "--cluster-key-file", keyFile, ...way.args]);
        } finally {
          delete process.env.ZESTREL_CLUSTER_PASSWORD;
        }
        try {
          const { status, body } = await clusterHealth(relay);
          expect(status).toBe(200);
          expect(body.cluster?.engine).toBe("up");
          // The scripts and the channel work within what the user may touch.
          const s = await openDesktop(relay);
          expect(s.code).toMatch(/^\d{6}$/);
          s.desktop.send({ t: "end" });
          await s.desktop.waitClosed();
        } finally {
          await relay.stop();
        }
        expect(relay.stderr()).toContain(`joined the cluster at redis://zestrel@${at}`);
        expect(relay.stderr()).not.toContain("acl-pass-321");
      }
      const wrong = await runRelayToExit(["--cluster", `redis://zestrel:nope-000@${at}`, "--cluster-key-file", keyFile]);
      expect(wrong.code).toBe(1);
      expect(wrong.stderr).toContain(`cannot reach the cluster engine at redis://zestrel@${at}: `);
      expect(wrong.stderr).not.toContain("nope-000");
      const none = await runRelayToExit(["--cluster", `redis://zestrel@${at}`, "--cluster-key-file", keyFile]);
      expect(none.code).toBe(1);
      expect(none.stderr).toContain("zestrel-relay: the engine user zestrel needs a password");
    } finally {
      await engine.stop("SIGKILL");
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("exits with 1 and a clear message when the engine cannot be reached or refuses the password, never printing it", async () => {
    const dir = mkdtempSync(join(tmpdir(), "zestrel-cluster-start-"));
    try {
      const keyFile = join(dir, "cluster.key");
      writeFileSync(keyFile, randomBytes(32).toString("hex"), { mode: 0o600 });
      const closedPort = await freePort();
      const down = await runRelayToExit([
        "--cluster", `redis://:engine-pass-123@127.0.0.1:${closedPort}`,
        "--cluster-key-file", keyFile,
      ]);
      expect(down.code).toBe(1);
      expect(down.stderr).toContain(`zestrel-relay: cannot reach the cluster engine at redis://127.0.0.1:${closedPort}: `);
      expect(down.stderr).not.toContain("engine-pass-123");
      expect(down.stdout).not.toContain("listening");

      // An engine that wants a password: the right one gets in, a wrong one is a clear error.
      const locked = await Engine.start(dir, false, "engine-pass-456");
      try {
        const wrong = await runRelayToExit(["--cluster", `redis://:not-it-789@127.0.0.1:${locked.port}`, "--cluster-key-file", keyFile]);
        expect(wrong.code).toBe(1);
        expect(wrong.stderr).toContain(`zestrel-relay: cannot reach the cluster engine at redis://127.0.0.1:${locked.port}: `);
        expect(wrong.stderr).not.toContain("not-it-789");
        const right = await startRelay(["--cluster", `redis://:engine-pass-456@127.0.0.1:${locked.port}`, "--cluster-key-file", keyFile]);
        const { status, body } = await clusterHealth(right);
        await right.stop();
        expect(status).toBe(200);
        expect(body.cluster?.engine).toBe("up");
        expect(right.stderr()).not.toContain("engine-pass-456");
      } finally {
        await locked.stop("SIGKILL");
      }

      const missing = await runRelayToExit(["--cluster", "redis://127.0.0.1:1", "--cluster-key-file", join(dir, "absent.key")]);
      expect(missing.code).toBe(1);
      expect(missing.stderr).toContain(`zestrel-relay: cannot read the cluster key file ${join(dir, "absent.key")}`);

      // A directory where the key file should be (a mount or a credential gone wrong).
      const folder = await runRelayToExit(["--cluster", "redis://127.0.0.1:1", "--cluster-key-file", dir]);
      expect(folder.code).toBe(1);
      expect(folder.stderr).toContain(`zestrel-relay: the cluster key file ${dir} is not a regular file`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
