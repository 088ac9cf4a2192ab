// Clients that attack the relay or the other side of their session: frames forged to read as
// relay messages, floods of control frames, backlogs, and web pages that open desktop sessions.
import { readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import {
  parseJsonObject,
  parseRoomMessage,
  validatePhoneMessage,
  validateRelayMessage,
} from "../../ui/src/messages/protocol";
import { Client, health, joinPhone, openDesktop, startRelay, until, type Relay } from "./harness";
import { frame, Raw } from "./raw";

// Frames a paired phone may send that name a phone message type to a reader that takes keys as
// written, but a relay message (or a second type) to JSON.parse, which decodes escapes in keys
// and keeps the last value of a repeated key.
const FORGED = [
  String.raw`{"t":"up","seq":2,"\u0074":"peer_gone"}`,
  String.raw`{"t":"up","seq":3,"\u0074":"error","code":"ended"}`,
  String.raw`{"t":"up","seq":4,"\u0074":"error","\u0063ode":"not_found"}`,
  String.raw`{"t":"slide","id":"a","dir":"next","\u0074":"session","code":"123456","token":"AAAAAAAAAAAAAAAAAAAAAA","resume":"BBBBBBBBBBBBBBBBBBBBBB"}`,
  String.raw`{"t":"undo","\u0074":"peer_left"}`,
  String.raw`{"t":"clear_ink","\u0074":"paired"}`,
  String.raw`{"t":"keep","on":true,"\u0074":"peer_back"}`,
  String.raw`{"t":"pad","w":1,"h":1,"t\u0000":"x","\u0074":"peer_gone"}`,
  String.raw`{"t":"up","seq":5,"t":"peer_gone"}`,
  String.raw`{"t":"up","seq":6,"seq":7}`,
];
// Escapes in keys are fine as long as both readers agree: this one is an "up" to both.
const ESCAPED_UP = String.raw`{"\u0074":"up","s\u0065q":8}`;

describe("a paired phone cannot forge relay messages", () => {
  let relay: Relay;
  beforeAll(async () => {
    relay = await startRelay();
  });
  afterAll(async () => {
    await relay?.stop();
  });

  test("single endpoint: every frame the desktop gets reads as a phone message or as nothing", async () => {
    const s = await openDesktop(relay);
    const [phone] = await joinPhone(relay, s);
    expect(await s.desktop.next()).toEqual({ t: "paired" });
    for (const f of FORGED) phone.send(f);
    phone.send(ESCAPED_UP);
    phone.send('{"t":"undo"}');
    const got: string[] = [];
    for (;;) {
      const text = await s.desktop.nextText();
      if (text === '{"t":"undo"}') break;
      got.push(text);
    }
    // The single session's reading: a phone message first, then a relay message.
    const asRelay = got.filter((text) => {
      const o = parseJsonObject(text);
      return o !== undefined && validatePhoneMessage(o) === undefined && validateRelayMessage(o) !== undefined;
    });
    expect(asRelay).toEqual([]);
    expect(got).toEqual([ESCAPED_UP]);
    expect(validatePhoneMessage(parseJsonObject(ESCAPED_UP))).toEqual({ t: "up", seq: 8 });
    expect(phone.closed).toBe(false);
    await s.desktop.close();
  });

  test("room endpoint: forged frames never arrive as anything but the phone's own messages", async () => {
    const s = await openDesktop(relay, true);
    const [phone] = await joinPhone(relay, s);
    expect(await s.desktop.next()).toEqual({ t: "joined", slot: 1 });
    for (const f of FORGED) phone.send(f);
    phone.send('{"t":"undo"}');
    for (;;) {
      const text = await s.desktop.nextText();
      const m = parseRoomMessage(text);
      if (m === undefined) continue;
      expect(m).toMatchObject({ t: "phone", s: 1 });
      if (m.t === "phone" && m.m.t === "undo") break;
    }
    await s.desktop.close();
  });
});

/** The relay process's resident memory, in MiB. */
function rssMiB(relay: Relay): number {
  const status = readFileSync(`/proc/${relay.proc.pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+)/.exec(status)![1]) / 1024;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** `count` copies of one frame, as one buffer. */
function repeated(f: Buffer, count: number): Buffer {
  return Buffer.concat(Array.from({ length: count }, () => f));
}

/**
 * Writes `chunk` again and again for `ms` (waiting for the socket to drain, as a flooder that
 * cannot outrun its own kernel would), until then or until the relay drops the socket. Gives the
 * bytes written and whether the socket was dropped.
 */
async function flood(raw: Raw, chunk: Buffer, ms: number): Promise<{ bytes: number; dropped: boolean }> {
  const sock = raw.sock;
  let dropped = false;
  sock.once("close", () => (dropped = true));
  const end = Date.now() + ms;
  let bytes = 0;
  while (Date.now() < end && !dropped && !sock.destroyed) {
    const more = sock.write(chunk);
    bytes += chunk.length;
    if (!more)
      await new Promise<void>((res) => {
        // Whichever comes first ends the wait and takes the other listener back, so that a long
        // flood does not pile up listeners on the socket.
        const done = () => {
          clearTimeout(t);
          sock.off("drain", done);
          sock.off("close", done);
          res();
        };
        const t = setTimeout(done, Math.max(0, end - Date.now()));
        sock.once("drain", done);
        sock.once("close", done);
      });
    else await new Promise((r) => setImmediate(r));
  }
  return { bytes, dropped };
}

/** Another session's phone: text pings answered by the relay, round trips taken every 25 ms until `stop`. */
async function roundTrips(phone: Client, stop: Promise<unknown>): Promise<number[]> {
  const times: number[] = [];
  let done = false;
  void stop.then(() => (done = true));
  while (!done) {
    const sent = performance.now();
    phone.send("ping");
    await phone.nextOfType("pong", 5000);
    times.push(performance.now() - sent);
    await new Promise((r) => setTimeout(r, 25));
  }
  return times;
}

/**
 * The bystander's round trips stayed short: 95 % under 50 ms. On a machine shared with other
 * work a single round trip can be late for reasons of its own, so the slowest one only has to
 * stay under half a second; a relay held up by one socket delays them by seconds.
 */
function expectPrompt(rtts: number[]) {
  const sorted = [...rtts].sort((a, b) => a - b);
  const text = `round trips (ms): ${rtts.map((t) => t.toFixed(0)).join(" ")}`;
  expect(sorted.length, text).toBeGreaterThan(10);
  expect(sorted[Math.floor(sorted.length * 0.95)], text).toBeLessThan(50);
  expect(sorted.at(-1), text).toBeLessThan(500);
}

/** A joined phone in a session of its own, its round trips to measure. */
async function bystander(relay: Relay): Promise<{ phone: Client; close: () => Promise<void> }> {
  const s = await openDesktop(relay);
  const [phone] = await joinPhone(relay, s);
  await s.desktop.nextOfType("paired");
  return { phone, close: () => s.desktop.close() };
}

describe("hostile clients cannot grow the relay or hold up the others", () => {
  test("pings from a socket that never reads: memory stays bounded and the socket is dropped", async () => {
    const relay = await startRelay(["--error-delay", "0"]);
    try {
      const other = await bystander(relay);
      const before = rssMiB(relay);
      const sockets = (await health(relay)).connections;
      const raw = await Raw.open(relay, "/ws/desktop");
      raw.sock.pause(); // never reads: every pong the relay owes it must wait
      const ping = frame(0x9, Buffer.alloc(125, 0x61));
      const flooding = flood(raw, repeated(ping, 8000), 5000);
      const rtts = await roundTrips(other.phone, Promise.all([flooding, sleep(3000)]));
      const { bytes } = await flooding;
      const grown = rssMiB(relay) - before;
      expect(bytes).toBeGreaterThan(1 << 20);
      expect(grown, `relay RSS grew by ${grown.toFixed(1)} MiB after ${(bytes / 2 ** 20).toFixed(0)} MiB of pings`).toBeLessThan(32);
      // Cut off: the relay holds only the sockets it held before.
      await until(async () => (await health(relay)).connections <= sockets, 10_000, "the flooder to be dropped");
      expectPrompt(rtts);
      await other.close();
    } finally {
      await relay.stop();
    }
  }, 60_000);
});

describe("floods of tiny frames", () => {
  const cases: [string, Buffer, Buffer?][] = [
    // A message begun and never finished: empty continuation frames, six bytes each.
    ["empty continuation frames", frame(0x0, "", false), frame(0x1, '{"t":"move",', false)],
    ["unasked pongs", frame(0xa, "")],
  ];
  for (const [what, tiny, first] of cases) {
    test(`${what} count toward the frame rate: the flooder is cut off, other sockets keep their pace`, async () => {
      const relay = await startRelay(["--error-delay", "0"]);
      try {
        const other = await bystander(relay);
        const s = await openDesktop(relay);
        const join = frame(0x1, JSON.stringify({ t: "join", code: s.code, token: s.token }));
        const raw = await Raw.open(relay, "/ws/phone", { Origin: relay.origin }, join);
        expect(JSON.parse((await raw.next()).payload.toString())).toMatchObject({ t: "welcome" });
        if (first) raw.write(first);
        const flooding = flood(raw, repeated(tiny, 100_000), 4000);
        const rtts = await roundTrips(other.phone, Promise.all([flooding, sleep(3000)]));
        const texts: string[] = [];
        for (;;) {
          const f = await raw.next().catch(() => undefined);
          if (!f || f.opcode === 0x8) break;
          if (f.opcode === 0x1) texts.push(f.payload.toString());
        }
        expect(texts).toContain('{"t":"error","code":"rate_limited"}');
        expect(await s.desktop.nextOfType("peer_left")).toEqual({ t: "peer_left" });
        expectPrompt(rtts);
        await other.close();
        await s.desktop.close();
      } finally {
        await relay.stop();
      }
    }, 60_000);
  }
});

describe("a backlog", () => {
  test("a reader that falls behind and then reads it all does not hold up the others", async () => {
    // Without rate limits, so that only the write queue stands between the flood and memory.
    const relay = await startRelay(["--msg-rate", "1000000", "--msg-burst", "1000000"]);
    try {
      const other = await bystander(relay);
      const raw = await Raw.open(relay, "/ws/desktop");
      raw.sock.pause();
      const ping = frame(0x9, Buffer.alloc(125, 0x62));
      const before = rssMiB(relay);
      await flood(raw, repeated(ping, 8000), 3000);
      const grown = rssMiB(relay) - before;
      // Now it reads what it is owed, as fast as it can, while the bystander measures.
      raw.sock.resume();
      const rtts = await roundTrips(other.phone, sleep(3000));
      expect(grown, `relay RSS grew by ${grown.toFixed(1)} MiB`).toBeLessThan(32);
      expectPrompt(rtts);
      await other.close();
      raw.sock.destroy();
    } finally {
      await relay.stop();
    }
  }, 60_000);
});

describe("the desktop endpoints' Origin", () => {
  test("web pages of other origins cannot open desktop sessions; the desktop pages and clients without Origin can", async () => {
    const relay = await startRelay(["--desktop-origin", "https://Desk.example:8443/"]);
    try {
      const open = (path: string, origin?: string) =>
        Client.open(`${relay.ws}${path}`, origin === undefined ? {} : { headers: { Origin: origin } });
      for (const path of ["/ws/desktop", "/ws/room/desktop", "/ws/desktop?code=123456&resume=AAAAAAAAAAAAAAAAAAAAAA"]) {
        for (const origin of ["http://evil.example", "null", relay.origin, "zestrel://app.evil.example", "https://zestrel.invalid.evil.example", "https://desk.example"])
          await expect(open(path, origin), `${path} from ${origin}`).rejects.toThrow("HTTP 403");
      }
      expect((await health(relay)).sessions).toBe(0);
      // The Linux desktop pages' origin, the Windows one, one added by the option, and none.
      for (const origin of ["zestrel://app", "ZESTREL://app/", "https://zestrel.invalid", "https://desk.example:8443", undefined]) {
        for (const path of ["/ws/desktop", "/ws/room/desktop"]) {
          const d = await open(path, origin);
          expect(await d.next(), `${path} from ${origin}`).toMatchObject({ t: "session" });
          await d.close();
        }
      }
    } finally {
      await relay.stop();
    }
  });
});
