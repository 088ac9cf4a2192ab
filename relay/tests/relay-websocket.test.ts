// The WebSocket layer of plain sockets, seen on the wire: the handshake answers, keep-alive pings
// and the idle cut-off, frames that arrive with the upgrade request, fragments and control
// frames, and the close codes of protocol faults.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { Client, joinPhone, openDesktop, openPhone, startRelay, type Relay } from "./harness";
import { ACCEPT, frame, Raw } from "./raw";

describe("plain WebSocket sockets", () => {
  let relay: Relay;
  beforeAll(async () => {
    relay = await startRelay(["--idle-timeout", "600", "--join-timeout", "400"]);
  });
  afterAll(async () => {
    await relay?.stop();
  });

  test("the handshake is answered by the standard, and refused when it is not one", async () => {
    const ok = await Raw.open(relay, "/ws/desktop");
    expect(ok.head).toMatch(/^HTTP\/1\.1 101 /);
    expect(ok.head).toContain(`Sec-WebSocket-Accept: ${ACCEPT}`);
    const session = await ok.next();
    expect(session.opcode).toBe(0x1);
    expect(JSON.parse(session.payload.toString())).toMatchObject({ t: "session" });
    ok.sock.destroy();

    const old = await Raw.open(relay, "/ws/desktop", { "Sec-WebSocket-Version": "8" });
    expect(old.head).toMatch(/^HTTP\/1\.1 426 /);
    expect(old.head).toMatch(/Sec-WebSocket-Version: 13/i);
    for (const key of ["", "short", "dGhlIHNhbXBsZSBub25jZQ"]) {
      const bad = await Raw.open(relay, "/ws/desktop", { "Sec-WebSocket-Key": key });
      expect(bad.head, key).toMatch(/^HTTP\/1\.1 400 /);
    }
  });

  test("frames sent together with the upgrade request are read", async () => {
    const s = await openDesktop(relay);
    const join = frame(0x1, JSON.stringify({ t: "join", code: s.code, token: s.token }));
    const phone = await Raw.open(relay, "/ws/phone", { Origin: relay.origin }, join);
    expect(phone.head).toMatch(/^HTTP\/1\.1 101 /);
    expect(JSON.parse((await phone.next()).payload.toString())).toMatchObject({ t: "welcome", slot: 1 });
    expect(await s.desktop.next()).toEqual({ t: "paired" });

    // A fragmented message with a ping between its parts: the ping is answered at once and the
    // whole message is forwarded as one.
    phone.write(Buffer.concat([frame(0x1, '{"t":"move",', false), frame(0x9, "hi"), frame(0x0, '"seq":1,', false), frame(0x0, '"x":0.5}')]));
    const pong = await phone.next();
    expect(pong.opcode).toBe(0xa);
    expect(pong.payload.toString()).toBe("hi");
    expect(await s.desktop.nextText()).toBe('{"t":"move","seq":1,"x":0.5}');

    phone.write(frame(0x8, Buffer.from([0x03, 0xe8])));
    expect(await phone.closeCode()).toBe(1000);
    await phone.until(() => phone.ended, "the end of the stream");
    expect(await s.desktop.next()).toEqual({ t: "peer_left" });
    await s.desktop.close();
  });

  test("moves that arrive together all reach a desktop that keeps reading", async () => {
    const s = await openDesktop(relay);
    const phone = await Raw.open(relay, "/ws/phone", { Origin: relay.origin }, frame(0x1, JSON.stringify({ t: "join", code: s.code, token: s.token })));
    await phone.next();
    await s.desktop.nextOfType("paired");
    // Fifty moves in one write: one read on the relay's side, far more than a slow reader may queue.
    const moves = Array.from({ length: 50 }, (_, i) => `{"t":"move","seq":${i + 1},"x":0.5,"y":0.5,"ts":${i}}`);
    phone.write(Buffer.concat(moves.map((m) => frame(0x1, m))));
    for (const m of moves) expect(await s.desktop.nextText()).toBe(m);
    await s.desktop.close();
  });

  test("protocol faults close with their code and count as a dropped phone", async () => {
    const cases: [string, Buffer, number][] = [
      ["unmasked", frame(0x1, "{}", true, false), 1002],
      ["not UTF-8", frame(0x1, Buffer.from([0x22, 0xc3, 0x28, 0x22])), 1007],
      ["unknown opcode", frame(0x3, "x"), 1002],
      ["continuation first", frame(0x0, "x"), 1002],
    ];
    for (const [what, bytes, code] of cases) {
      const s = await openDesktop(relay);
      const phone = await Raw.open(relay, "/ws/phone", { Origin: relay.origin }, frame(0x1, JSON.stringify({ t: "join", code: s.code, token: s.token })));
      await phone.next();
      await s.desktop.nextOfType("paired");
      phone.write(bytes);
      expect(await phone.closeCode(), what).toBe(code);
      await phone.until(() => phone.ended, `the end of the stream after ${what}`);
      expect(await s.desktop.next(), what).toEqual({ t: "peer_left" });
      await s.desktop.close();
    }
  });

  test("a silent socket is pinged at half the idle time and dropped at the end of it; an answering one stays", async () => {
    const opened = Date.now();
    const silent = await Raw.open(relay, "/ws/desktop");
    const answering = await openDesktop(relay);
    expect((await silent.next()).opcode).toBe(0x1); // session
    const ping = await silent.next(2000);
    expect(ping.opcode).toBe(0x9);
    const pingedAfter = Date.now() - opened;
    expect(pingedAfter).toBeGreaterThanOrEqual(290);
    await silent.until(() => silent.ended, "the silent socket to be dropped", 3000);
    expect(Date.now() - opened).toBeGreaterThanOrEqual(550);
    // The `ws` client answers pings by itself: still open after several idle times.
    await new Promise((r) => setTimeout(r, 1500));
    expect(answering.desktop.closed).toBe(false);
    answering.desktop.send("ping");
    expect(await answering.desktop.nextText()).toBe("pong");
    await answering.desktop.close();
  });

  test("a phone socket that does not join in time is closed; one that joined stays", async () => {
    const s = await openDesktop(relay);
    const opened = Date.now();
    const lurker = await openPhone(relay);
    const [joined] = await joinPhone(relay, s);
    expect(await lurker.waitClosed(3000)).toBe(1000);
    expect(Date.now() - opened).toBeGreaterThanOrEqual(390);
    await new Promise((r) => setTimeout(r, 500));
    expect(joined.closed).toBe(false);
    await s.desktop.close();
  });

  test("a server close waits for the client's close frame, then ends the stream", async () => {
    const desk = await Client.open(`${relay.ws}/ws/desktop`);
    await desk.next();
    desk.send({ t: "end" });
    expect(await desk.waitClosed()).toBe(1000);
  });
});
