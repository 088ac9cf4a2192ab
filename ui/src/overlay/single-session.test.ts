import { describe, expect, it } from "vitest";
import { ERROR_CODES } from "../messages";
import { FakeSocketFactory, FakeTimers, RecordingSink } from "./relay-fakes";
import { SingleSession } from "./single-session";
import type { ViewState } from "./view-state";

const WS = "wss://relay.test";
const PHONE = "https://relay.test";
const T1 = "token1_AAAAAAAAAAAAAAAA";
const T2 = "token2_BBBBBBBBBBBBBBBB";
const R1 = "resume1-CCCCCCCCCCCCCCCC";
const R2 = "resume2-DDDDDDDDDDDDDDDD";

function session(code: string, token: string, resume: string): string {
  return JSON.stringify({ t: "session", code, token, resume });
}

/** A single session on a fake socket and clock; the log holds sink calls, views and callbacks in order. */
function setup() {
  const timers = new FakeTimers();
  const factory = new FakeSocketFactory();
  const log: string[] = [];
  const views: ViewState[] = [];
  const s = new SingleSession(WS, PHONE, new RecordingSink(log), { factory: factory.make, timers });
  s.onView = (v) => {
    views.push(v);
    log.push(`view ${v.status}`);
  };
  s.onSlide = (dir) => log.push(`slide ${dir}`);
  s.onKeep = (on) => log.push(`keep ${on}`);
  /** Takes what the log gathered since the last call. */
  const drain = (): string[] => log.splice(0);
  const relay = (...frames: string[]) => frames.forEach((f) => factory.last.receive(f));
  return { s, timers, factory, views, drain, relay };
}

/** Starts the session and brings it to "waiting" with code 111111 on an open socket. */
function waiting() {
  const t = setup();
  t.s.start();
  t.factory.last.open();
  t.relay(session("111111", T1, R1));
  t.drain();
  return t;
}

describe("SingleSession", () => {
  it("runs a whole conversation: waiting, paired, away, back, offline and a resume while paired", () => {
    const t = setup();
    expect(t.s.current).toStrictEqual({ status: "connecting", keep: false });
    t.s.start();
    expect(t.factory.last.url).toBe("wss://relay.test/ws/desktop");
    t.factory.last.open();
    expect(t.views).toEqual([]);

    t.relay(session("111111", T1, R1));
    expect(t.s.current).toStrictEqual({
      status: "waiting",
      code: "111111",
      pairUrl: `https://relay.test/p/111111/${T1}`,
      keep: false,
    });

    // A phone message before "paired" is acted on all the same.
    t.relay('{"t":"pad","w":400,"h":800}');
    t.relay('{"t":"paired"}');
    t.relay(
      '{"t":"down","seq":0,"x":0.5,"y":0.25,"ts":100}',
      '{"t":"move","seq":1,"x":0.6,"y":0.25,"ts":116}',
      '{"t":"move","seq":1,"x":0.9,"y":0.9,"ts":117}', // same seq: dropped
      '{"t":"move","seq":0,"x":0.9,"y":0.9,"ts":118}', // older: dropped
      '{"t":"up","seq":2}',
      '{"t":"up","seq":3,"ts":140}',
      '{"t":"undo"}',
      '{"t":"clear_ink"}',
      "ping", // not JSON: dropped
      '{"t":"phone","s":1,"m":{"t":"undo"}}', // a room wrapper: dropped
    );
    t.s.setInkCount(2);
    t.s.setInkCount(2);
    t.relay('{"t":"keep","on":true}');
    t.relay('{"t":"slide","id":"s1","dir":"next"}', '{"t":"slide","id":"s1","dir":"next"}');
    expect(t.drain()).toEqual([
      "view waiting",
      "pad 400 800",
      "view paired",
      "down 0.5 0.25 100",
      "move 0.6 0.25 116",
      "up -",
      "up 140",
      "undo",
      "clearInk",
      "view paired",
      "keep true",
      "clear",
      "clearInk",
      "slide next",
    ]);
    expect(t.s.current.keep).toBe(true);

    t.relay('{"t":"peer_left"}');
    expect(t.drain()).toEqual(["clear", "clearInk", "view phone_away"]);
    t.relay('{"t":"peer_back"}', '{"t":"down","seq":0,"x":0,"y":1,"ts":5}');
    expect(t.drain()).toEqual(["view paired", "down 0 1 5"]);
    expect(t.factory.last.sent).toEqual([
      '{"t":"keep","on":false}',
      '{"t":"ink","n":0}',
      '{"t":"ink","n":2}',
      '{"t":"keep","on":true}',
      '{"t":"keep","on":true}',
      '{"t":"ink","n":2}',
    ]);

    // The link drops: laser and ink are cleared, code, URL and keep stay in view.
    t.factory.last.drop();
    expect(t.drain()).toEqual(["clear", "clearInk", "view offline"]);
    expect(t.s.current).toStrictEqual({
      status: "offline",
      code: "111111",
      pairUrl: `https://relay.test/p/111111/${T1}`,
      keep: true,
    });
    t.timers.advance(1000);
    expect(t.factory.sockets).toHaveLength(2);
    expect(t.factory.last.url).toBe(`wss://relay.test/ws/desktop?code=111111&resume=${R1}`);

    // Resumed with the same code while paired: nothing is published, but current has the new URL.
    t.factory.last.open();
    t.relay(session("111111", T2, R2));
    expect(t.drain()).toEqual([]);
    expect(t.s.current).toStrictEqual({
      status: "offline",
      code: "111111",
      pairUrl: `https://relay.test/p/111111/${T2}`,
      keep: true,
    });
    t.relay('{"t":"peer_back"}');
    expect(t.drain()).toEqual(["view paired"]);
    expect(t.factory.last.sent).toEqual(['{"t":"keep","on":true}', '{"t":"ink","n":2}']);

    // The next resume uses the resume value the relay handed out last.
    t.factory.last.drop();
    t.timers.advance(1000);
    expect(t.factory.last.url).toBe(`wss://relay.test/ws/desktop?code=111111&resume=${R2}`);
  });

  it("publishes waiting with the new URL when the link comes back with the same code before a phone paired", () => {
    const t = waiting();
    t.factory.last.drop();
    t.timers.advance(1000);
    t.factory.last.open();
    t.relay(session("111111", T2, R2));
    expect(t.drain()).toEqual(["clear", "clearInk", "view offline", "view waiting"]);
    expect(t.s.current.pairUrl).toBe(`https://relay.test/p/111111/${T2}`);
  });

  it("treats a resume answered with another code as a new session, also for later resumes", () => {
    const t = waiting();
    t.relay('{"t":"paired"}');
    t.factory.last.drop();
    t.timers.advance(1000);
    t.factory.last.open();
    t.relay(session("222222", T2, R2));
    expect(t.s.current).toMatchObject({ status: "waiting", code: "222222" });
    // No phone has paired in session 222222, so its own resume shows "waiting" again.
    t.factory.last.drop();
    t.timers.advance(1000);
    expect(t.factory.last.url).toBe(`wss://relay.test/ws/desktop?code=222222&resume=${R2}`);
    t.factory.last.open();
    t.relay(session("222222", T1, R1));
    expect(t.s.current).toMatchObject({ status: "waiting", code: "222222", pairUrl: `https://relay.test/p/222222/${T1}` });
  });

  it.each([["peer_gone", '{"t":"peer_gone"}'], ...ERROR_CODES.map((c) => [`error ${c}`, `{"t":"error","code":"${c}"}`])])(
    "%s abandons the session and connects afresh at once",
    (_name, frame) => {
      const t = waiting();
      t.relay('{"t":"paired"}');
      t.drain();
      const old = t.factory.last;
      t.relay(frame);
      expect(t.drain()).toEqual(["clear", "clearInk", "view connecting"]);
      expect(t.s.current).toStrictEqual({ status: "connecting", keep: false });
      expect(old.closedByClient).toBe(true);
      expect(t.factory.sockets).toHaveLength(2);
      expect(t.factory.last.url).toBe("wss://relay.test/ws/desktop");
      t.factory.last.open();
      t.relay(session("333333", T2, R2));
      expect(t.s.current).toMatchObject({ status: "waiting", code: "333333" });
    },
  );

  it("ignores an error whose code is not one of the six", () => {
    const t = waiting();
    t.relay('{"t":"error","code":"bogus"}', '{"t":"error"}');
    expect(t.drain()).toEqual([]);
    expect(t.factory.sockets).toHaveLength(1);
  });

  it.each([
    ["peer_gone", '{"t":"peer_gone"}', true],
    ["error", '{"t":"error","code":"not_found"}', false],
  ])("%s: the abandoned session is ended on its own link only when it still lives", (_name, frame, ends) => {
    // A session left waiting would admit a phone that then waits for a computer that never returns.
    const t = waiting();
    t.relay('{"t":"paired"}');
    const old = t.factory.last;
    const before = old.sent.length;
    t.relay(frame);
    expect(old.sent.slice(before)).toEqual(ends ? ['{"t":"end"}'] : []);
    expect(old.closedByClient).toBe(true);
  });

  it("disconnectPhone sends end on the old link, then starts afresh", () => {
    const t = waiting();
    t.relay('{"t":"paired"}');
    const old = t.factory.last;
    t.drain();
    t.s.disconnectPhone();
    expect(old.sent.at(-1)).toBe('{"t":"end"}');
    expect(t.drain()).toEqual(["clear", "clearInk", "view connecting"]);
    expect(t.factory.last.url).toBe("wss://relay.test/ws/desktop");
    t.factory.last.open();
    t.relay(session("444444", T2, R2));
    expect(t.s.current.code).toBe("444444");
  });

  it("remembers the last 100 slide ids and clears the dot only with keep on", () => {
    const t = waiting();
    const slide = (id: string, dir = "next") => t.relay(JSON.stringify({ t: "slide", id, dir }));
    slide("a", "prev");
    expect(t.drain()).toEqual(["clearInk", "slide prev"]);
    for (let i = 0; i < 99; i++) slide(`other${i}`);
    t.drain();
    slide("a");
    expect(t.drain()).toEqual([]);
    slide("other99");
    expect(t.s.seenSlides).toHaveLength(100);
    t.drain();
    slide("a");
    expect(t.drain()).toEqual(["clearInk", "slide next"]);

    t.s.setKeep(true);
    t.drain();
    t.s.slideChangedLocally();
    expect(t.drain()).toEqual(["clear", "clearInk"]);
    expect(t.factory.last.sent).toEqual(['{"t":"keep","on":true}']);
  });

  it("setKeep publishes, calls onKeep and sends even the same value; nothing goes out while down", () => {
    const t = setup();
    t.s.setKeep(false);
    expect(t.drain()).toEqual(["view connecting", "keep false"]);
    t.s.start();
    t.factory.last.open();
    t.s.setKeep(false);
    t.s.setKeep(false);
    expect(t.factory.last.sent).toEqual(['{"t":"keep","on":false}', '{"t":"keep","on":false}']);
    expect(t.views).toHaveLength(3);
    expect(new Set(t.views).size).toBe(3);
    expect(Object.isFrozen(t.views[0])).toBe(true);
  });

  it("end sends end, stops the socket and hears nothing more", () => {
    const t = waiting();
    const ws = t.factory.last;
    t.s.end();
    expect(ws.sent).toEqual(['{"t":"end"}']);
    expect(t.s.sock.state).toBe("Stopped");
    ws.receive('{"t":"paired"}');
    ws.drop();
    t.timers.advance(60_000);
    expect(t.drain()).toEqual([]);
    expect(t.factory.sockets).toHaveLength(1);
  });
});
