import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { PhoneLink, type LinkState, type SocketLike } from "../src/link";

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
}

const presume = "P".repeat(22);
const token = "T".repeat(22);
const welcome = (over: object = {}) =>
  JSON.stringify({ t: "welcome", room: false, slot: 1, color: "#FF3B30", presume, keep: false, ink: 0, ...over });

function setup(target: { code: string; token?: string } = { code: "123456", token }) {
  const sockets: FakeSocket[] = [];
  const states: LinkState["kind"][] = [];
  const link = new PhoneLink({
    url: "ws://relay/ws/phone",
    target,
    createSocket: () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    },
  });
  link.onState = (s) => states.push(s.kind);
  const last = () => sockets.at(-1)!;
  return { link, sockets, states, last };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("PhoneLink", () => {
  test("joins with code and token, then reports welcome, keep and ink", () => {
    const { link, last, states } = setup();
    const got: unknown[] = [];
    link.onKeep = (on) => got.push(["keep", on]);
    link.onInk = (n) => got.push(["ink", n]);
    link.start();
    expect(link.send({ t: "undo" })).toBe(false); // nothing goes out before the welcome
    last().open();
    expect(last().sent).toEqual([`{"t":"join","code":"123456","token":"${token}"}`]);
    last().receive(welcome({ keep: true, ink: 2 }));
    last().receive('{"t":"ink","n":3}');
    last().receive('{"t":"keep","on":false}');
    expect(states).toEqual(["connecting", "connected"]);
    expect(got).toEqual([["keep", true], ["ink", 2], ["ink", 3], ["keep", false]]);
    expect(link.send({ t: "undo" })).toBe(true);
    expect(last().sent.at(-1)).toBe('{"t":"undo"}');
  });

  test("manual entry joins with the code only", () => {
    const { link, last } = setup({ code: "654321" });
    link.start();
    last().open();
    expect(last().sent).toEqual(['{"t":"join","code":"654321"}']);
  });

  test("pings every 15 s and takes a silent socket as dropped", () => {
    const { link, last, sockets } = setup();
    link.start();
    last().open();
    last().receive(welcome());
    vi.advanceTimersByTime(15_000);
    expect(last().sent.at(-1)).toBe("ping");
    last().receive("pong");
    vi.advanceTimersByTime(15_000);
    expect(last().sent.filter((f) => f === "ping")).toHaveLength(2);
    // Nothing heard for more than 40 s: the socket is given up and a rejoin begins.
    vi.advanceTimersByTime(45_000);
    expect(sockets[0]!.closed).toBe(true);
    expect(link.state.kind).toBe("reconnecting");
    vi.advanceTimersByTime(1000);
    expect(sockets).toHaveLength(2);
  });

  test("after a drop it rejoins with its resume value and carries on", () => {
    const { link, sockets, last, states } = setup();
    link.start();
    last().open();
    last().receive(welcome());
    last().drop();
    expect(link.state.kind).toBe("reconnecting");
    expect(link.send({ t: "undo" })).toBe(false);
    vi.advanceTimersByTime(300);
    expect(sockets).toHaveLength(2);
    last().open();
    expect(last().sent).toEqual([`{"t":"rejoin","code":"123456","presume":"${presume}"}`]);
    last().receive(welcome({ presume: "Q".repeat(22) }));
    expect(states).toEqual(["connecting", "connected", "reconnecting", "connected"]);
    // The next drop uses the newest resume value.
    last().drop();
    vi.advanceTimersByTime(300);
    last().open();
    expect(last().sent[0]).toContain("Q".repeat(22));
  });

  test("gives up after the retry window and starts again on request", () => {
    const { link, sockets, last } = setup();
    link.start();
    last().open();
    last().receive(welcome());
    last().drop();
    for (let i = 0; i < 20 && link.state.kind === "reconnecting"; i++) {
      vi.advanceTimersByTime(3000);
      last().drop();
    }
    expect(link.state.kind).toBe("lost");
    const count = sockets.length;
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(count); // no attempts after giving up
    link.start();
    expect(link.state.kind).toBe("reconnecting");
    last().open();
    expect(last().sent[0]).toContain('"t":"rejoin"');
  });

  test("a refused rejoin falls back to a fresh join; a refused join is final", () => {
    const { link, sockets, last } = setup();
    link.start();
    last().open();
    last().receive(welcome());
    last().drop();
    vi.advanceTimersByTime(300);
    last().open();
    last().receive('{"t":"error","code":"not_found"}');
    expect(sockets).toHaveLength(3);
    last().open();
    expect(last().sent).toEqual([`{"t":"join","code":"123456","token":"${token}"}`]);
    last().receive('{"t":"error","code":"taken"}');
    expect(link.state).toEqual({ kind: "error", code: "taken" });
    last().drop();
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(3);
  });

  test("desktop away and back, then the end", () => {
    const { link, last, states, sockets } = setup();
    link.start();
    last().open();
    last().receive(welcome());
    last().receive('{"t":"desktop_away"}');
    expect(link.send({ t: "slide", id: "a", dir: "next" })).toBe(true);
    last().receive('{"t":"desktop_back"}');
    last().receive('{"t":"ended"}');
    expect(states).toEqual(["connecting", "connected", "desktop_away", "connected", "ended"]);
    expect(last().closed).toBe(true);
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
  });

  test("leave says bye and does not come back", () => {
    const { link, last, sockets } = setup();
    link.start();
    last().open();
    last().receive(welcome());
    const s = last();
    link.leave();
    expect(s.sent.at(-1)).toBe('{"t":"bye"}');
    expect(s.closed).toBe(true);
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
  });

  test("ignores malformed frames", () => {
    const { link, last } = setup();
    link.start();
    last().open();
    last().receive('{"t":"welcome"}');
    last().receive("garbage");
    expect(link.state.kind).toBe("connecting");
  });
});
