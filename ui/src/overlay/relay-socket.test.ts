import { describe, expect, it } from "vitest";
import { FakeSocketFactory, FakeTimers } from "./relay-fakes";
import { RelaySocket, type RelaySocketOptions } from "./relay-socket";

function setup(options: RelaySocketOptions = {}) {
  const timers = new FakeTimers();
  const factory = new FakeSocketFactory();
  let attempt = 0;
  const urls: string[] = [];
  const events: string[] = [];
  const sock = new RelaySocket(
    () => {
      const url = `ws://relay.test/ws/desktop?n=${++attempt}`;
      urls.push(url);
      return url;
    },
    { factory: factory.make, timers, ...options },
  );
  sock.onOpen = () => events.push("open");
  sock.onMessage = (text) => events.push(`msg ${text}`);
  sock.onDown = () => events.push(`down open=${sock.isOpen} send=${sock.send({ t: "kick" })}`);
  return { timers, factory, sock, urls, events };
}

/** Lets every attempt fail at once and gives the waits between attempts, in seconds. */
function retryWaits(s: ReturnType<typeof setup>, failures: number): number[] {
  const waits: number[] = [];
  for (let i = 0; i < failures; i++) {
    s.factory.last.drop();
    const before = s.factory.sockets.length;
    let waited = 0;
    while (s.factory.sockets.length === before) {
      s.timers.advance(100);
      waited += 100;
    }
    waits.push(waited / 1000);
  }
  return waits;
}

describe("RelaySocket", () => {
  it("connects once, sends only while open, and writes compact JSON", () => {
    const s = setup();
    expect(s.sock.state).toBe("Stopped");
    s.sock.start();
    s.sock.start();
    expect(s.factory.sockets).toHaveLength(1);
    expect(s.sock.state).toBe("Connecting");
    expect(s.sock.send({ t: "keep", on: true })).toBe(false);

    s.factory.last.open();
    expect(s.sock.state).toBe("Open");
    expect(s.sock.isOpen).toBe(true);
    expect(s.sock.send({ t: "ink", s: 2, n: 3 })).toBe(true);
    expect(s.factory.last.sent).toEqual(['{"t":"ink","s":2,"n":3}']);
    expect(s.events).toEqual(["open"]);
  });

  it("passes text frames on, holds back only pong, and counts every frame as a sign of life", () => {
    const s = setup();
    s.sock.start();
    const ws = s.factory.last;
    ws.open();
    s.timers.advance(30_000);
    ws.receive("pong");
    s.timers.advance(10_000);
    ws.receive(new ArrayBuffer(4));
    s.timers.advance(10_000);
    ws.receive("ping");
    ws.receive('{"t":"paired"}');
    // Silence from 50 s on: the ticks at 60, 75 and 90 s find at most 40 s and ping; 105 s is dead.
    s.timers.advance(50_000);
    expect(ws.sent.filter((f) => f === "ping")).toHaveLength(6);
    expect(s.events).toEqual(["open", "msg ping", 'msg {"t":"paired"}']);
    s.timers.advance(5_000);
    expect(s.events.at(-1)).toBe("down open=false send=false");
    expect(ws.closedByClient).toBe(true);
  });

  it("declares a silent link dead at the first tick more than 40 s after the open", () => {
    const s = setup();
    s.sock.start();
    s.factory.last.open();
    s.timers.advance(44_999);
    expect(s.events).toEqual(["open"]);
    expect(s.factory.last.sent).toEqual(["ping", "ping"]);
    s.timers.advance(1);
    expect(s.events).toEqual(["open", "down open=false send=false"]);
    // The first retry after a link that was open waits one second.
    s.timers.advance(999);
    expect(s.factory.sockets).toHaveLength(1);
    s.timers.advance(1);
    expect(s.factory.sockets).toHaveLength(2);
  });

  it("backs off 1, 2, 4, 8, 10, 10 s, falls back to 1 s after an open, and asks for the URL every time", () => {
    const s = setup();
    s.sock.start();
    expect(retryWaits(s, 6)).toEqual([1, 2, 4, 8, 10, 10]);
    s.factory.last.open();
    expect(retryWaits(s, 3)).toEqual([1, 2, 4]);
    expect(s.urls).toEqual(s.factory.sockets.map((ws) => ws.url));
    expect(new Set(s.urls).size).toBe(10);
  });

  it("abandons an attempt that has not opened after 10 s", () => {
    const s = setup();
    s.sock.start();
    s.timers.advance(9_999);
    expect(s.events).toEqual([]);
    s.timers.advance(1);
    expect(s.events).toEqual(["down open=false send=false"]);
    expect(s.factory.sockets[0]!.closedByClient).toBe(true);
    expect(s.sock.state).toBe("Waiting");
    s.timers.advance(1_000);
    expect(s.sock.state).toBe("Connecting");
  });

  it("treats a factory that throws as a failed attempt and keeps retrying", () => {
    const s = setup();
    s.factory.failNext = 2;
    s.sock.start();
    expect(s.events).toEqual(["down open=false send=false"]);
    s.timers.advance(1_000);
    s.timers.advance(2_000);
    expect(s.events).toHaveLength(2);
    expect(s.factory.sockets).toHaveLength(1);
    expect(s.urls).toHaveLength(3);
  });

  it("never lets a torn-down socket reach its owner again", () => {
    const s = setup();
    s.sock.start();
    const old = s.factory.last;
    const handlers = { open: old.onopen!, message: old.onmessage!, close: old.onclose! };
    s.sock.restart();
    expect(old.closedByClient).toBe(true);
    expect(old.onmessage).toBeNull();
    // Even through handlers captured before the teardown, the old socket is ignored.
    handlers.open({});
    handlers.message({ data: '{"t":"paired"}' });
    handlers.close({});
    expect(s.events).toEqual([]);
    expect(s.factory.sockets).toHaveLength(2);
    expect(s.sock.state).toBe("Connecting");

    s.sock.stop();
    s.factory.last.drop();
    s.timers.advance(120_000);
    expect(s.events).toEqual([]);
    expect(s.timers.pending).toBe(0);
  });

  it("stop keeps the back-off reached; restart resets it, connecting only when started", () => {
    const s = setup();
    s.sock.start();
    retryWaits(s, 3); // next wait is 8 s
    s.sock.stop();
    s.sock.start();
    expect(s.factory.sockets).toHaveLength(5);
    expect(retryWaits(s, 1)).toEqual([8]);

    s.sock.stop();
    s.sock.restart();
    expect(s.sock.state).toBe("Stopped");
    expect(s.factory.sockets).toHaveLength(6);
    s.sock.start();
    expect(retryWaits(s, 1)).toEqual([1]);

    s.factory.last.open();
    const before = s.events.length;
    s.sock.restart();
    expect(s.events).toHaveLength(before);
    expect(s.sock.state).toBe("Connecting");
  });

  it("nudge connects at once only while a retry is pending", () => {
    const s = setup();
    s.sock.nudge();
    expect(s.factory.sockets).toHaveLength(0);
    s.sock.start();
    s.sock.nudge();
    expect(s.factory.sockets).toHaveLength(1);
    s.factory.last.drop();
    s.sock.nudge();
    expect(s.factory.sockets).toHaveLength(2);
    s.factory.last.open();
    s.sock.nudge();
    expect(s.factory.sockets).toHaveLength(2);
    s.timers.advance(20_000);
    expect(s.factory.sockets).toHaveLength(2);
    expect(s.urls).toHaveLength(2);
  });

  it("lets onDown restart or stop the socket without a retry being scheduled", () => {
    const s = setup();
    s.sock.onDown = () => s.sock.restart();
    s.sock.start();
    s.factory.last.drop();
    expect(s.factory.sockets).toHaveLength(2);
    expect(s.sock.retryTimer).toBeUndefined();

    s.sock.onDown = () => s.sock.stop();
    s.factory.last.drop();
    expect(s.sock.state).toBe("Stopped");
    s.timers.advance(60_000);
    expect(s.factory.sockets).toHaveLength(2);
    expect(s.timers.pending).toBe(0);
  });

  it("keeps retrying when onDown throws", () => {
    const s = setup();
    s.sock.onDown = () => {
      throw new Error("owner failed");
    };
    s.sock.start();
    expect(() => s.factory.last.drop()).toThrow("owner failed");
    s.timers.advance(1_000);
    expect(s.factory.sockets).toHaveLength(2);
  });

  it("takes defaults for absent or null options and uses any other value, 0 included", () => {
    const timers = new FakeTimers();
    const defaults = new RelaySocket(() => "ws://x", { minDelayMs: null, heartbeatMs: undefined, timers });
    expect([defaults.minDelay, defaults.maxDelay, defaults.heartbeatMs, defaults.deadAfterMs]).toEqual([
      1000, 10000, 15000, 40000,
    ]);
    expect(defaults.connectTimeoutMs).toBe(10000);
    expect(defaults.delay).toBe(1000);

    const s = setup({ minDelayMs: 0, maxDelayMs: 0 });
    s.sock.start();
    s.factory.last.drop();
    s.timers.advance(0);
    expect(s.factory.sockets).toHaveLength(2);
  });
});
