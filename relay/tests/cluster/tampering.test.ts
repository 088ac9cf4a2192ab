// Someone who can reach the engine (subscribe, publish, write keys) but does not hold the cluster's
// key: payloads captured from the instances' channels and published again after an instance was
// restarted under its own name deliver nothing, and session records changed or copied in the
// engine are ignored rather than trusted.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Client, joinPhone, openDesktop, resumeDesktop, until } from "../harness";
import { Cluster, channelOwner, codeHash, instanceChannels, keyCommand, publishRaw, sessionKey, spyOnChannels, waitForText } from "./harness";
import { type Reply } from "./resp";

let c: Cluster;

beforeAll(async () => {
  c = await Cluster.start({ args: ["--error-delay", "50"] });
});

afterAll(async () => {
  await c?.stop();
});


const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const str = (r: Reply) => (Buffer.isBuffer(r) ? r.toString("latin1") : "");

describe("relay cluster: an attacker on the engine", () => {
  it("cannot replay captured payloads to an instance restarted under the same name", async () => {
    // Every payload the instances publish to each other, as a subscriber of the engine sees it.
    const captured: { channel: string; payload: Buffer }[] = [];
    const stopSpying = await spyOnChannels(c.engine, (channel, payload) => {
      if (payload.length > 0) captured.push({ channel, payload });
    });

    // A room on a with five phones on b: welcomes (with resume values), keep and ink flow a -> b.
    const room = await openDesktop(c.get("a"), true);
    const old: Client[] = [];
    for (let i = 0; i < 5; i++) {
      const [p, w] = await joinPhone(c.get("b"), room);
      expect(w).toMatchObject({ t: "welcome", slot: i + 1 });
      old.push(p);
    }
    room.desktop.send({ t: "keep", on: true });
    room.desktop.send({ t: "ink", s: 1, n: 9 });
    await old[0]!.nextOfType("ink");
    const toB = captured.filter((m) => channelOwner(m.channel) === "b");
    expect(toB.length).toBeGreaterThan(0);

    // b restarts as b; its new sockets are relayed to a session on c.
    await c.kill("b", "SIGTERM");
    await c.startInstance("b");
    const other = await openDesktop(c.get("c"), true);
    const fresh: Client[] = [];
    for (let i = 0; i < 5; i++) {
      const [p, w] = await joinPhone(c.get("b"), other);
      expect(w).toMatchObject({ t: "welcome", slot: i + 1 });
      fresh.push(p);
    }
    const seen = fresh.map((p) => p.frames.length);
    const roomSeen = room.desktop.frames.length;

    // Every captured payload, published again to every channel of an instance named b.
    const channels = await instanceChannels(c.engine, "b");
    const targets = new Set([...toB.map((m) => m.channel), ...channels]);
    for (const target of targets) for (const m of toB) await publishRaw(c.engine, target, m.payload);
    // And those meant for a, to a: they were opened there once already.
    for (const m of captured.filter((x) => channelOwner(x.channel) === "a")) await publishRaw(c.engine, m.channel, m.payload);
    await sleep(1000);

    for (const [i, p] of fresh.entries()) expect(p.frames.slice(seen[i])).toEqual([]);
    expect(room.desktop.frames.slice(roomSeen)).toEqual([]);
    // The new phones still work.
    fresh[0]!.send({ t: "down", seq: 1, x: 0.5, y: 0.5, ts: 1 });
    expect(await other.desktop.nextOfType("phone")).toMatchObject({ s: 1, m: { t: "down" } });

    stopSpying();
    for (const s of [room, other]) s.desktop.send({ t: "end" });
    for (const p of fresh) await p.waitClosed();
  });

  it.each([
    ["takes another session's resume value and a dead home", "resume"],
    ["copies another session's whole record over it with a dead home", "copy"],
  ] as const)("ignores and logs a record that %s", async (_, how) => {
    const victim = await openDesktop(c.get("a"));
    const [victimPhone] = await joinPhone(c.get("b"), victim);
    await victim.desktop.nextOfType("paired");
    const attacker = await openDesktop(c.get("c"));

    // Records are "<home> <version> <room> <token> <resume> ...", under the keyed hash of the code.
    const victimKey = sessionKey(codeHash(c.keyFile, victim.code));
    const attackerKey = sessionKey(codeHash(c.keyFile, attacker.code));
    const v = str(await keyCommand(c.engine, victimKey, "GET", victimKey)).split(" ");
    const a = str(await keyCommand(c.engine, attackerKey, "GET", attackerKey)).split(" ");
    expect(v.length).toBeGreaterThan(8);
    expect(a.length).toBe(v.length);
    const forged = how === "resume" ? ["zz~dead", ...v.slice(1, 4), a[4], ...v.slice(5)] : ["zz~dead", ...a.slice(1)];
    await keyCommand(c.engine, victimKey, "SET", victimKey, forged.join(" "), "PX", "60000");

    // The attacker resumes the victim's code with its own resume value, on b.
    const taken = await resumeDesktop(c.get("b"), { ...victim, resume: attacker.resume });
    const answer = await taken.next();
    expect(answer).toEqual({ t: "error", code: "not_found" });
    await waitForText(c.get("b").stderr, "record in the engine failed its check");
    // The victim's phone still reaches the victim (its home holds the session).
    victimPhone.send({ t: "down", seq: 1, x: 0.5, y: 0.5, ts: 1 });
    expect(await victim.desktop.nextOfType("down")).toMatchObject({ t: "down", seq: 1 });
    expect(taken.frames.filter((f) => f.includes('"down"'))).toEqual([]);

    for (const s of [victim, attacker]) s.desktop.send({ t: "end" });
    await until(() => victimPhone.closed, 10_000, "the victim's phone to close");
    taken.close();
  });
});
