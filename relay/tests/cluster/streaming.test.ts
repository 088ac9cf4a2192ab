// Pairing and streaming when the desktop and its phones sit on different instances of a cluster.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { joinPhone, openDesktop, openPhone, until, type Client } from "../harness";
import { Cluster, clusterHealth } from "./harness";

let c: Cluster;

beforeAll(async () => {
  // A generous frame rate, so that the load case measures forwarding and not the flood limit.
  c = await Cluster.start({ args: ["--msg-rate", "100000", "--msg-burst", "100000", "--error-delay", "50"] });
});

afterAll(async () => {
  await c?.stop();
});

const move = (seq: number, x = 0.5) => `{"t":"move","seq":${seq},"x":${x},"y":0.25,"ts":${1000 + seq}}`;

describe("relay cluster: streaming across instances", () => {
  it("reports this instance's and the cluster's sessions on /healthz of every instance", async () => {
    const onA = await openDesktop(c.get("a"));
    const onB1 = await openDesktop(c.get("b"), true);
    const onB2 = await openDesktop(c.get("b"));
    const [phone] = await joinPhone(c.get("c"), onA);
    await onA.desktop.nextOfType("paired");

    const expected = { a: [1, 1], b: [2, 0], c: [0, 0] } as const;
    for (const name of ["a", "b", "c"] as const) {
      await until(
        async () => {
          const { status, body } = await clusterHealth(c.get(name));
          return (
            status === 200 &&
            body.ok &&
            body.sessions === expected[name][0] &&
            body.phones === expected[name][1] &&
            body.cluster?.instance === name &&
            body.cluster.engine === "up" &&
            body.cluster.instances === 3 &&
            body.cluster.sessions === 3
          );
        },
        10_000,
        `/healthz of ${name}: ${JSON.stringify((await clusterHealth(c.get(name))).body)}`,
      );
    }
    const conns = (await clusterHealth(c.get("c"))).body.connections;
    expect(conns).toBeGreaterThanOrEqual(1);

    for (const s of [onA, onB1, onB2]) {
      s.desktop.send({ t: "end" });
      await s.desktop.waitClosed();
    }
    expect(await phone.next()).toEqual({ t: "ended" });
    await until(async () => (await clusterHealth(c.get("c"))).body.cluster?.sessions === 0, 10_000, "sessions to end");
  });

  it("pairs a single session across instances and forwards both ways verbatim, through drop, rejoin, bye and end", async () => {
    const s = await openDesktop(c.get("a"));
    const [phone, welcome] = await joinPhone(c.get("b"), s);
    expect(welcome).toMatchObject({ t: "welcome", room: false, slot: 1, keep: false, ink: 0 });
    expect(await s.desktop.next()).toEqual({ t: "paired" });

    // Spacing and key order are the phone's own: the desktop gets the same bytes.
    const frames = [
      '{"t":"down","seq":1,"x":0.25,"y":0.5,"ts":10}',
      '{"t":"move", "seq":2,"x":0.3,"y":0.5,"ts":26}',
      '{"ts":42,"t":"up","seq":3}',
      '{"t":"slide","dir":"next","id":"AAAAAAAAAAAAAAAA"}',
      '{"t":"pad","w":390,"h":600}',
    ];
    for (const f of frames) phone.send(f);
    for (const f of frames) expect(await s.desktop.nextText()).toBe(f);

    s.desktop.send({ t: "keep", on: true });
    s.desktop.send({ t: "ink", n: 3 });
    expect(await phone.next()).toEqual({ t: "keep", on: true });
    expect(await phone.next()).toEqual({ t: "ink", n: 3 });

    // The slot is held across the cluster: the same QR code on a third instance is refused.
    const [other, refused] = await joinPhone(c.get("c"), s);
    expect(refused).toEqual({ t: "error", code: "taken" });
    await other.waitClosed();

    await phone.drop();
    expect(await s.desktop.next()).toEqual({ t: "peer_left" });
    const back = await openPhone(c.get("c"));
    back.send({ t: "rejoin", code: s.code, presume: welcome.presume as string });
    const again = await back.next();
    expect(again).toMatchObject({ t: "welcome", slot: 1, keep: true, ink: 3 });
    expect(again.presume).not.toBe(welcome.presume);
    expect(await s.desktop.next()).toEqual({ t: "peer_back" });
    back.send(move(4));
    expect(await s.desktop.nextText()).toBe(move(4));

    // The old presume stopped working when the new one was handed out.
    const stale = await openPhone(c.get("a"));
    stale.send({ t: "rejoin", code: s.code, presume: welcome.presume as string });
    expect(await stale.next()).toEqual({ t: "error", code: "not_found" });

    back.send({ t: "bye" });
    expect(await s.desktop.nextOfType("peer_gone")).toEqual({ t: "peer_gone" });
    await back.waitClosed();

    const [late] = await joinPhone(c.get("c"), s);
    expect(await s.desktop.next()).toEqual({ t: "paired" });
    s.desktop.send({ t: "end" });
    expect(await late.nextOfType("ended")).toEqual({ t: "ended" });
    await late.waitClosed();
    await s.desktop.waitClosed();
  });

  it("runs a room with phones on all three instances: slots, wrapped frames, keep, per-slot ink, kick", async () => {
    const s = await openDesktop(c.get("a"), true);
    const phones: Client[] = [];
    for (const [i, name] of (["b", "c", "a"] as const).entries()) {
      const [p, w] = await joinPhone(c.get(name), s);
      expect(w).toMatchObject({ t: "welcome", room: true, slot: i + 1 });
      expect(await s.desktop.next()).toEqual({ t: "joined", slot: i + 1 });
      phones.push(p);
    }
    const colors = new Set<unknown>();
    for (const p of phones) colors.add(p.frames[0] && JSON.parse(p.frames[0]).color);
    expect(colors.size).toBe(3);

    for (const [i, p] of phones.entries()) p.send(move(10 + i, 0.1 * (i + 1)));
    const got = new Set<string>();
    for (let i = 0; i < 3; i++) got.add(await s.desktop.nextText());
    expect(got).toEqual(new Set(phones.map((_, i) => `{"t":"phone","s":${i + 1},"m":${move(10 + i, 0.1 * (i + 1))}}`)));

    s.desktop.send({ t: "keep", on: true });
    s.desktop.send({ t: "ink", s: 2, n: 7 });
    for (const p of phones) expect(await p.next()).toEqual({ t: "keep", on: true });
    expect(await phones[1]!.next()).toEqual({ t: "ink", n: 7 });

    await phones[2]!.drop();
    expect(await s.desktop.next()).toEqual({ t: "left", slot: 3 });

    s.desktop.send({ t: "kick" });
    for (const p of phones.slice(0, 2)) {
      expect(await p.nextOfType("ended")).toEqual({ t: "ended" });
      await p.waitClosed();
    }
    expect(await s.desktop.next()).toEqual({ t: "gone", slot: 1 });
    expect(await s.desktop.next()).toEqual({ t: "gone", slot: 2 });
    expect(await s.desktop.next()).toEqual({ t: "gone", slot: 3 });
    // Only slot 2's phone was told its ink count.
    expect(phones[0]!.frames.filter((f) => f.includes('"t":"ink"'))).toEqual([]);

    // The room and its code stay after a kick; the first free slot is 1 again.
    const [next, w] = await joinPhone(c.get("b"), s);
    expect(w).toMatchObject({ t: "welcome", room: true, slot: 1 });
    expect(await s.desktop.next()).toEqual({ t: "joined", slot: 1 });
    s.desktop.send({ t: "end" });
    expect(await next.nextOfType("ended")).toEqual({ t: "ended" });
    await s.desktop.waitClosed();
  });

  it("keeps order under load: every non-move frame arrives, moves in order, the last move always", async () => {
    const s = await openDesktop(c.get("a"));
    const [phone] = await joinPhone(c.get("b"), s);
    await s.desktop.nextOfType("paired");

    // Strokes of 20 moves between down and up, a slide every tenth stroke.
    const sent: string[] = [];
    let seq = 0;
    for (let stroke = 0; stroke < 150; stroke++) {
      sent.push(`{"t":"down","seq":${++seq},"x":0.5,"y":0.5,"ts":${seq}}`);
      for (let i = 0; i < 20; i++) sent.push(move(++seq, (i + 1) / 21));
      sent.push(`{"t":"up","seq":${++seq},"ts":${seq}}`);
      if (stroke % 10 === 9) sent.push(`{"t":"slide","dir":"next","id":"slide${String(stroke).padStart(11, "0")}"}`);
    }
    for (const f of sent) phone.send(f);
    const last = sent.at(-1)!;
    await until(() => s.desktop.frames.includes(last), 30_000, "the last frame");

    const received = s.desktop.unread();
    // A subsequence of what was sent, in the same order, with nothing but moves left out.
    let j = 0;
    for (const f of received) {
      while (j < sent.length && sent[j] !== f) {
        expect(sent[j]!.startsWith('{"t":"move"'), `lost ${sent[j]}`).toBe(true);
        j++;
      }
      expect(j, `unexpected or reordered ${f}`).toBeLessThan(sent.length);
      j++;
    }
    expect(j).toBe(sent.length);
    const lastMove = sent.filter((f) => f.startsWith('{"t":"move"')).at(-1)!;
    expect(received).toContain(lastMove);
    console.log(`order under load: ${sent.length} frames sent, ${received.length} received across instances`);

    s.desktop.send({ t: "end" });
    await phone.waitClosed();
  });

  it("merges moves for a desktop that does not read, across instances, and never drops anything else", async () => {
    const s = await openDesktop(c.get("a"));
    const [phone] = await joinPhone(c.get("b"), s);
    await s.desktop.nextOfType("paired");
    const socket = (s.desktop.ws as unknown as { _socket: import("node:net").Socket })._socket;
    socket.pause();
    // Far more than the kernel's buffers hold, so that the home's write queue has to merge.
    const pad = "p".repeat(400);
    const total = 20_000;
    phone.send('{"t":"down","seq":0,"x":0,"y":0,"ts":0}');
    for (let i = 1; i < total; i++) {
      phone.send(`{"t":"move","seq":${i},"x":0.5,"y":0.5,"ts":${i},"pad":"${pad}"}`);
      if (i % 5_000 === 0) phone.send(`{"t":"slide","id":"s${i}","dir":"next"}`);
    }
    phone.send(`{"t":"up","seq":${total}}`);
    await new Promise<void>((res) => phone.ws.send("ping", () => res()));
    // The phone's instance has read everything: 9 MB, forwarded through the engine as it goes.
    // Inside full test runs this has taken over 10 s now and then; the subject here is what follows.
    await phone.nextOfType("pong", 30_000).catch(async (e: Error) => {
      // Whether the phone's instance answers at all, and what the instances said.
      const health = await fetch(`${c.get("b").http}/healthz`, { signal: AbortSignal.timeout(2000) }).then(
        (r) => `HTTP ${r.status}`,
        (err: Error) => err.message,
      );
      throw new Error(`${e.message}\nb's /healthz: ${health}\n${c.stderr()}`);
    });
    await new Promise((r) => setTimeout(r, 2000)); // and the home has had time to queue it
    socket.resume();
    await s.desktop.nextOfType("up", 60_000);
    const got = s.desktop.frames.map((f) => JSON.parse(f) as { t: string; seq?: number; id?: string });
    const moves = got.filter((m) => m.t === "move");
    expect(got.filter((m) => m.t === "down")).toHaveLength(1);
    expect(got.filter((m) => m.t === "slide").map((m) => m.id)).toEqual(["s5000", "s10000", "s15000"]);
    expect(moves.length).toBeLessThan(total - 1);
    const seqs = got.filter((m) => m.seq !== undefined).map((m) => m.seq!);
    expect(seqs).toEqual([...seqs].sort((a, b) => a - b));
    expect(moves.at(-1)!.seq).toBe(total - 1);
    expect(s.desktop.closed).toBe(false);
    console.log(`slow desktop across instances: ${moves.length} of ${total - 1} moves delivered`);
    s.desktop.send({ t: "end" });
    await phone.waitClosed();
  }, 120_000);
});
