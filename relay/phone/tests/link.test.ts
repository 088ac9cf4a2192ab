import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { PhoneLink, STORAGE_KEY, type KeyValueStore, type LinkState, type SocketLike } from "../src/link";

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: SocketLike["onopen"] = null;
  onmessage: SocketLike["onmessage"] = null;
  onclose: SocketLike["onclose"] = null;
  onerror: SocketLike["onerror"] = null;
  send(data: string): void {
    if (this.readyState !== 1) throw new Error("send on a socket that is not open");
    this.sent.push(data);
  }
  close(): void {
    this.closed = true;
    this.readyState = 3;
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.({} as Event);
  }
  receive(data: unknown): void {
    this.onmessage?.({ data } as MessageEvent);
  }
  drop(): void {
    this.readyState = 3;
    this.onclose?.({} as CloseEvent);
  }
  /** The sent frames, parsed (the bare heartbeat aside). */
  json(): Record<string, unknown>[] {
    return this.sent.map((s) => JSON.parse(s) as Record<string, unknown>);
  }
}

class MemoryStore implements KeyValueStore {
  map = new Map<string, string>();
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, v);
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
}

const presume = "P".repeat(22);
const token = "T".repeat(22);
const epoch = "e0e1e2e3e4e5e6e7";
const welcome = (over: object = {}) =>
  JSON.stringify({ t: "welcome", room: false, slot: 1, color: "#FF3B30", presume, keep: false, ink: 0, relay: epoch, slide_ms: 1000, ...over });

function setup(target: { code: string; token?: string } = { code: "123456", token }, storage = new MemoryStore()) {
  const sockets: FakeSocket[] = [];
  const states: LinkState[] = [];
  const link = new PhoneLink({
    url: "ws://relay/ws/phone",
    target,
    storage,
    createSocket: () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    },
  });
  link.onState = (s) => states.push(s);
  const last = () => sockets.at(-1)!;
  const kinds = () => states.map((s) => s.kind);
  /** Starts and gets welcomed on the first socket. */
  const joined = () => {
    link.start();
    last().open();
    last().receive(welcome());
  };
  return { link, sockets, states, kinds, last, storage, joined };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("joining", () => {
  test("joins with code, token and the phone's clock, then reports welcome, keep and ink", () => {
    const { link, last, kinds } = setup();
    const got: unknown[] = [];
    link.onKeep = (on) => got.push(["keep", on]);
    link.onInk = (n) => got.push(["ink", n]);
    link.start();
    expect(link.send({ t: "undo" })).toBe(false); // nothing goes out before the welcome
    last().open();
    expect(last().json()).toEqual([{ t: "join", code: "123456", token, at: Date.now() }]);
    last().receive(welcome({ keep: true, ink: 2 }));
    last().receive('{"t":"ink","n":3}');
    last().receive('{"t":"keep","on":false}');
    expect(kinds()).toEqual(["connecting", "connected"]);
    expect(got).toEqual([["keep", true], ["ink", 2], ["ink", 3], ["keep", false]]);
    expect(link.send({ t: "undo" })).toBe(true);
    expect(last().sent.at(-1)).toBe('{"t":"undo"}');
  });

  test("is ready only while connected: the computer away disables sending and presses", () => {
    const { link, last, kinds, joined } = setup();
    joined();
    last().receive('{"t":"desktop_away"}');
    expect(link.ready).toBe(false);
    expect(link.send({ t: "pad", w: 1, h: 1 })).toBe(false);
    expect(link.slide("next", () => {})).toBe(false);
    last().receive('{"t":"desktop_back"}');
    expect(link.ready).toBe(true);
    expect(kinds()).toEqual(["connecting", "connected", "desktop_away", "connected"]);
  });

  const wait = 1_800_000;
  test.each<[string, string, LinkState]>([
    ["an unknown code", '{"t":"error","code":"not_found"}', { kind: "wrong_code" }],
    ["a held single session", '{"t":"error","code":"taken"}', { kind: "taken" }],
    ["a full room", '{"t":"error","code":"full"}', { kind: "full" }],
    ["an ended session", '{"t":"error","code":"ended"}', { kind: "ended" }],
    ["an expired session", '{"t":"error","code":"expired"}', { kind: "expired" }],
    ["too many attempts, with the relay's wait", `{"t":"error","code":"rate_limited","wait":${wait}}`, { kind: "rate_limited", waitMs: wait }],
    ["too many attempts from an older relay", '{"t":"error","code":"rate_limited"}', { kind: "rate_limited", waitMs: 60_000 }],
  ])("a first join refused for %s ends in that state and stops", (_name, frame, want) => {
    const { link, last, states, sockets } = setup({ code: "123456" });
    link.start();
    last().open();
    last().receive(frame);
    expect(states.at(-1)).toEqual(want);
    expect(last().closed).toBe(true);
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
  });
});

describe("coming back", () => {
  test("retries with a capped back-off for as long as it takes, says when the relay is unreachable, and rejoins its slot", () => {
    const { link, last, sockets, kinds, joined } = setup();
    joined();
    const opened: number[] = [];
    const t0 = Date.now();
    last().drop();
    // Fifteen minutes of a relay that refuses every connection.
    while (Date.now() - t0 < 15 * 60_000) {
      const before = sockets.length;
      vi.advanceTimersByTime(10);
      if (sockets.length > before) {
        opened.push(Date.now() - t0);
        last().drop();
      }
    }
    const gaps = opened.slice(1).map((t, i) => t - opened[i]!);
    expect(gaps.slice(0, 4)).toEqual([250, 500, 1000, 1500]);
    expect(Math.max(...gaps)).toBe(1500);
    expect(kinds()).toEqual(["connecting", "connected", "reconnecting", "relay_down"]);
    expect(link.state).toEqual({ kind: "relay_down", restarted: false });
    // The relay is back: the phone presents its own resume value and the relay's name.
    vi.advanceTimersByTime(1500);
    last().open();
    expect(last().json()[0]).toEqual({ t: "rejoin", code: "123456", presume, relay: epoch, at: Date.now() });
    last().receive(welcome({ presume: "Q".repeat(22) }));
    expect(link.state).toEqual({ kind: "connected" });
  });

  test("a silent socket is given up within a few seconds, and pings carry the phone's clock", () => {
    const { last, sockets, joined } = setup();
    joined();
    vi.advanceTimersByTime(2000);
    expect(last().json().at(-1)).toEqual({ t: "ping", at: Date.now() });
    last().receive("pong");
    vi.advanceTimersByTime(2000);
    // The relay stops answering.
    vi.advanceTimersByTime(6001);
    expect(sockets[0]!.closed).toBe(true);
    expect(sockets.length).toBe(2);
  });

  test.each<[string, string, LinkState]>([
    ["restarted (it names another memory)", '{"t":"error","code":"not_found","restarted":true}', { kind: "relay_down", restarted: true }],
    ["ended by the computer", '{"t":"error","code":"ended"}', { kind: "ended" }],
    ["expired", '{"t":"error","code":"expired"}', { kind: "expired" }],
  ])("a rejoin refused as %s ends there and forgets the resume value", (_name, frame, want) => {
    const { last, states, storage, joined } = setup();
    joined();
    last().drop();
    vi.advanceTimersByTime(0);
    last().open();
    last().receive(frame);
    expect(states.at(-1)).toEqual(want);
    expect(storage.map.has(STORAGE_KEY)).toBe(false);
  });

  test("a rejoin the relay does not know falls back to the link; a link unknown by then has expired", () => {
    const { last, states, sockets, joined } = setup();
    joined();
    last().drop();
    vi.advanceTimersByTime(0);
    last().open();
    last().receive('{"t":"error","code":"not_found"}');
    expect(sockets).toHaveLength(3);
    last().open();
    expect(last().json()[0]).toMatchObject({ t: "join", code: "123456", token });
    last().receive('{"t":"error","code":"not_found"}');
    expect(states.at(-1)).toEqual({ kind: "expired" });
  });

  test.each<[string, string, LinkState["kind"]]>([
    ["the computer ended it", '{"t":"ended"}', "ended"],
    ["its time ran out", '{"t":"ended","reason":"expired"}', "expired"],
  ])("a session that is over because %s says so", (_name, frame, kind) => {
    const { last, states, joined } = setup();
    joined();
    last().receive(frame);
    expect(states.at(-1)!.kind).toBe(kind);
  });

  test("a relay that shuts down is not the end: the phone comes back when it can", () => {
    const { last, kinds, sockets, joined } = setup();
    joined();
    last().receive('{"t":"ended","reason":"shutdown"}');
    expect(kinds().at(-1)).toBe("reconnecting");
    vi.advanceTimersByTime(0);
    expect(sockets).toHaveLength(2);
  });
});

describe("the page's life", () => {
  test("the resume value survives a reload in the given storage, for the same link only", () => {
    const first = setup();
    first.joined();
    expect(JSON.parse(first.storage.map.get(STORAGE_KEY)!)).toEqual({ code: "123456", token, presume, relay: epoch });
    first.link.suspend(); // the page unloads: asleep, no goodbye
    expect(first.sockets[0]!.sent).toContain('{"t":"sleep"}');
    expect(first.sockets[0]!.sent).not.toContain('{"t":"bye"}');
    expect(first.sockets[0]!.closed).toBe(true);
    expect(first.link.state).toEqual({ kind: "reconnecting" });
    expect(first.link.ready).toBe(false);
    // Restored from the back-forward cache: it rejoins at once.
    first.link.wake();
    expect(first.sockets).toHaveLength(2);
    first.last().open();
    expect(first.last().json()[0]).toMatchObject({ t: "rejoin", presume });

    const reloaded = setup({ code: "123456", token }, first.storage);
    reloaded.link.start();
    expect(reloaded.kinds()).toEqual(["reconnecting"]);
    reloaded.last().open();
    expect(reloaded.last().json()[0]).toMatchObject({ t: "rejoin", presume, relay: epoch });

    const other = setup({ code: "654321", token }, first.storage);
    other.link.start();
    other.last().open();
    expect(other.last().json()[0]).toMatchObject({ t: "join", code: "654321" });
  });

  test("leave says goodbye and forgets the resume value", () => {
    const { link, last, storage, joined } = setup();
    joined();
    link.leave();
    expect(last().sent.at(-1)).toBe('{"t":"bye"}');
    expect(storage.map.has(STORAGE_KEY)).toBe(false);
  });

  test("sleep is announced, also right after a welcome while hidden; waking checks the old socket", () => {
    const { link, last, sockets, joined } = setup();
    joined();
    link.sleep();
    expect(last().sent.at(-1)).toBe('{"t":"sleep"}');
    last().drop();
    vi.advanceTimersByTime(0);
    last().open();
    last().receive(welcome());
    expect(last().sent.at(-1)).toBe('{"t":"sleep"}');
    // Shown again: "wake" and a ping; an answer keeps the socket.
    link.wake();
    expect(last().json().slice(-2).map((f) => f.t)).toEqual(["wake", "ping"]);
    last().receive("pong");
    vi.advanceTimersByTime(1500);
    expect(sockets).toHaveLength(2);
    // Shown again after the network died silently: a new socket within the probe time.
    link.wake();
    vi.advanceTimersByTime(1001);
    expect(sockets).toHaveLength(3);
  });

  test("the network coming back cuts a waiting back-off short", () => {
    const { link, last, sockets, joined } = setup();
    joined();
    for (let i = 0; i < 5; i++) {
      last().drop();
      vi.advanceTimersByTime(1500);
    }
    last().drop();
    const n = sockets.length;
    vi.advanceTimersByTime(100);
    link.wake(false);
    expect(sockets.length).toBe(n + 1);
  });
});

describe("slide presses", () => {
  test("a press is acknowledged once; one the relay never confirms fails after about a second", () => {
    const { link, last, joined } = setup();
    joined();
    const results: [string, boolean][] = [];
    expect(link.slide("next", (ok) => results.push(["a", ok]))).toBe(true);
    const a = last().json().at(-1)!;
    expect(a).toMatchObject({ t: "slide", dir: "next", at: Date.now() });
    last().receive(JSON.stringify({ t: "slide_ack", id: a.id, ok: true }));
    last().receive(JSON.stringify({ t: "slide_ack", id: a.id, ok: true }));

    expect(link.slide("prev", (ok) => results.push(["b", ok]))).toBe(true);
    const b = last().json().at(-1)!;
    vi.advanceTimersByTime(1449);
    expect(results).toEqual([["a", true]]);
    vi.advanceTimersByTime(1);
    expect(results).toEqual([["a", true], ["b", false]]);
    last().receive(JSON.stringify({ t: "slide_ack", id: b.id, ok: true })); // too late to count
    expect(results).toHaveLength(2);

    expect(link.slide("next", (ok) => results.push(["c", ok]))).toBe(true);
    const c = last().json().at(-1)!;
    last().receive(JSON.stringify({ t: "slide_ack", id: c.id, ok: false }));
    expect(results.at(-1)).toEqual(["c", false]);
  });

  test("cannot be made while the link is down", () => {
    const { link, last, joined } = setup();
    joined();
    last().drop();
    const done = vi.fn();
    expect(link.slide("next", done)).toBe(false);
    vi.advanceTimersByTime(5000);
    expect(done).not.toHaveBeenCalled();
  });
});

describe("presenter tools", () => {
  test("an action goes out stamped like a slide press and shares its answer and its timeout", () => {
    const { link, last, joined } = setup();
    joined();
    const results: [string, boolean][] = [];
    expect(link.act("black", (ok) => results.push(["black", ok]))).toBe(true);
    const a = last().json().at(-1)!;
    expect(a).toEqual({ t: "act", a: "black", id: expect.stringMatching(/^[A-Za-z0-9_-]{16}$/), at: Date.now() });
    expect(link.act("end", (ok) => results.push(["end", ok]))).toBe(true);
    last().receive(JSON.stringify({ t: "slide_ack", id: a.id, ok: true }));
    vi.advanceTimersByTime(1450);
    expect(results).toEqual([["black", true], ["end", false]]);
    last().receive('{"t":"desktop_away"}');
    expect(link.act("white", () => {})).toBe(false);
  });

  test("the computer's offer is kept until the next welcome, which forgets it until the offer that follows", () => {
    const { link, last, joined } = setup();
    const offers: unknown[] = [];
    link.onOffer = (o) => offers.push(o);
    const offer = { t: "offer", slide: false, act: ["black", "white"], spot: true };
    joined();
    last().receive(JSON.stringify(offer));
    last().receive('{"t":"offer","slide":true,"act":["bogus"],"spot":true}'); // malformed: ignored
    expect(link.offer).toEqual(offer);
    last().drop();
    vi.advanceTimersByTime(0);
    last().open();
    last().receive(welcome());
    expect(link.offer).toBeUndefined();
    expect(offers).toEqual([undefined, offer, undefined]);
  });
});
