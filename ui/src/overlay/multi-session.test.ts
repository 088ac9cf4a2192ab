import { describe, expect, it } from "vitest";
import type { Slot } from "../messages";
import { MultiSession } from "./multi-session";
import { FakeSocketFactory, FakeTimers, RecordingSink } from "./relay-fakes";
import type { ViewState } from "./view-state";

const WS = "wss://relay.test";
const PHONE = "https://relay.test";
const T1 = "token1_AAAAAAAAAAAAAAAA";
const T2 = "token2_BBBBBBBBBBBBBBBB";
const R1 = "resume1-CCCCCCCCCCCCCCCC";
const R2 = "resume2-DDDDDDDDDDDDDDDD";

const session = (code: string, token: string, resume: string) => JSON.stringify({ t: "session", code, token, resume });
const ev = (t: string, slot: number) => JSON.stringify({ t, slot });
const phone = (s: number, m: object) => JSON.stringify({ t: "phone", s, m });

/** A room on a fake socket and clock; the log holds sink calls ("2:move …"), views and callbacks in order. */
function setup() {
  const timers = new FakeTimers();
  const factory = new FakeSocketFactory();
  const log: string[] = [];
  const views: ViewState[] = [];
  const s = new MultiSession(
    WS,
    PHONE,
    (slot: Slot) => new RecordingSink(log, `${slot}:`),
    { factory: factory.make, timers },
  );
  s.onView = (v) => {
    views.push(v);
    const phones = (v.phones ?? []).map((p) => `${p.slot}${p.away ? "a" : ""}`).join(",");
    log.push(`view ${v.status} [${phones}]`);
  };
  s.onSlide = (dir) => log.push(`slide ${dir}`);
  s.onKeep = (on) => log.push(`keep ${on}`);
  const drain = (): string[] => log.splice(0);
  const relay = (...frames: string[]) => frames.forEach((f) => factory.last.receive(f));
  /** Takes the frames the desktop wrote on the current socket since the last call. */
  const wire = (): string[] => factory.last.sent.splice(0);
  return { s, timers, factory, views, drain, relay, wire };
}

function waitingRoom() {
  const t = setup();
  t.s.start();
  t.factory.last.open();
  t.relay(session("555555", T1, R1));
  t.drain();
  return t;
}

describe("MultiSession", () => {
  it("follows phones joining, leaving, coming back and going, with the status derived from the records", () => {
    const t = setup();
    expect(t.s.current).toStrictEqual({ status: "connecting", keep: false, multi: true, phones: [] });
    t.s.start();
    expect(t.factory.last.url).toBe("wss://relay.test/ws/room/desktop");
    t.factory.last.open();
    t.relay(session("555555", T1, R1));
    expect(t.s.current).toStrictEqual({
      status: "waiting",
      code: "555555",
      pairUrl: `https://relay.test/p/555555/${T1}`,
      keep: false,
      multi: true,
      phones: [],
    });
    expect(Object.keys(t.s.current)).toEqual(["status", "code", "pairUrl", "keep", "multi", "phones"]);

    t.relay(ev("joined", 3), ev("joined", 1));
    expect(t.wire()).toEqual([
      '{"t":"keep","on":false}',
      '{"t":"ink","s":3,"n":0}',
      '{"t":"keep","on":false}',
      '{"t":"ink","s":1,"n":0}',
    ]);
    t.s.setInkCount(1, 2);
    t.s.setInkCount(1, 2);
    t.s.setInkCount(4, 1); // no phone in slot 4
    expect(t.wire()).toEqual(['{"t":"ink","s":1,"n":2}']);

    t.relay(ev("left", 1));
    t.relay(ev("left", 3));
    t.relay(ev("left", 2), ev("back", 4), ev("gone", 5)); // unknown slots: nothing at all
    t.relay(ev("back", 1));
    expect(t.wire()).toEqual(['{"t":"keep","on":false}', '{"t":"ink","s":1,"n":2}']);
    t.relay(ev("gone", 3));
    t.relay(ev("gone", 1));
    expect(t.drain()).toEqual([
      "view waiting []",
      "view paired [3]",
      "view paired [1,3]",
      "1:clear",
      "1:clearInk",
      "view paired [1a,3]",
      "3:clear",
      "3:clearInk",
      "view phone_away [1a,3a]",
      "view paired [1,3a]",
      "3:clear",
      "3:clearInk",
      "view paired [1]",
      "1:clear",
      "1:clearInk",
      "view waiting []",
    ]);
    expect(t.s.phones.size).toBe(0);
  });

  it("routes phone messages by slot with ordering per phone, room-wide clear_ink, keep and slides", () => {
    const t = waitingRoom();
    t.relay(ev("joined", 1), ev("joined", 2), ev("joined", 4));
    t.relay(ev("left", 4)); // an away phone's messages still count
    t.drain();
    t.wire();
    t.relay(
      phone(1, { t: "down", seq: 5, x: 0.1, y: 0.1, ts: 1 }),
      phone(2, { t: "down", seq: 5, x: 0.2, y: 0.2, ts: 1 }), // same seq, other phone: accepted
      phone(2, { t: "move", seq: 5, x: 0.3, y: 0.3, ts: 2 }), // repeated seq: dropped
      phone(1, { t: "move", seq: 6, x: 0.4, y: 0.4, ts: 2 }),
      phone(3, { t: "down", seq: 9, x: 0.5, y: 0.5, ts: 3 }), // no phone in slot 3: dropped
      phone(4, { t: "up", seq: 0 }),
      phone(2, { t: "up", seq: 6, ts: 9 }),
      phone(2, { t: "pad", w: 300, h: 600 }),
      phone(2, { t: "undo" }),
      phone(2, { t: "clear_ink" }),
      '{"t":"undo"}', // a bare phone message on the room endpoint: dropped
      phone(2, { t: "move", seq: 7, x: 2, y: 0, ts: 0 }), // invalid inner message: dropped whole
    );
    expect(t.drain()).toEqual([
      "1:down 0.1 0.1 1",
      "2:down 0.2 0.2 1",
      "1:move 0.4 0.4 2",
      "4:up -",
      "2:up 9",
      "2:pad 300 600",
      "2:undo",
      "1:clearInk",
      "2:clearInk",
      "4:clearInk",
    ]);

    t.relay(phone(4, { t: "keep", on: true }));
    expect(t.drain()).toEqual(["view paired [1,2,4a]", "keep true"]);
    expect(t.wire()).toEqual(['{"t":"keep","on":true}']);

    t.relay(phone(1, { t: "slide", id: "x1", dir: "next" }), phone(2, { t: "slide", id: "x1", dir: "next" }));
    expect(t.drain()).toEqual(["1:clear", "1:clearInk", "2:clear", "2:clearInk", "4:clear", "4:clearInk", "slide next"]);
    t.s.setKeep(false);
    t.drain();
    t.s.slideChangedLocally();
    expect(t.drain()).toEqual(["1:clearInk", "2:clearInk", "4:clearInk"]);

    // "joined" on a known slot resets its record: ordering starts over and the ink count goes back to 0.
    t.s.setInkCount(1, 3);
    t.wire();
    t.relay(ev("joined", 1), phone(1, { t: "down", seq: 0, x: 0, y: 0, ts: 0 }));
    expect(t.wire()).toEqual(['{"t":"keep","on":false}', '{"t":"ink","s":1,"n":0}']);
    expect(t.drain()).toEqual(["view paired [1,2,4a]", "1:down 0 0 0"]);
    // "back" starts the phone's ordering over too.
    t.relay(ev("back", 4), phone(4, { t: "down", seq: 0, x: 1, y: 1, ts: 0 }));
    expect(t.drain()).toEqual(["view paired [1,2,4]", "4:down 1 1 0"]);
  });

  it("keeps the records and the phone list while offline and resumes with the same code", () => {
    const t = waitingRoom();
    t.relay(ev("joined", 1), ev("joined", 3), ev("left", 3));
    t.drain();
    t.factory.last.drop();
    expect(t.drain()).toEqual(["1:clear", "1:clearInk", "3:clear", "3:clearInk", "view offline [1,3a]"]);
    expect(t.s.phones.size).toBe(2);
    t.s.disconnectAll(); // link down: nothing is sent, nothing changes
    t.s.setKeep(true);
    expect(t.drain()).toEqual(["view offline [1,3a]", "keep true"]);

    t.timers.advance(1000);
    expect(t.factory.last.url).toBe(`wss://relay.test/ws/room/desktop?code=555555&resume=${R1}`);
    t.factory.last.open();
    t.relay(session("555555", T2, R2));
    // All records are forgotten and their drawing cleared; the publication waits for a "joined".
    expect(t.drain()).toEqual(["1:clear", "1:clearInk", "3:clear", "3:clearInk"]);
    expect(t.s.phones.size).toBe(0);
    expect(t.s.current).toStrictEqual({
      status: "offline",
      code: "555555",
      pairUrl: `https://relay.test/p/555555/${T2}`,
      keep: true,
      multi: true,
      phones: [
        { slot: 1, away: false },
        { slot: 3, away: true },
      ],
    });
    t.timers.advance(200);
    t.relay(ev("left", 3)); // refers to a forgotten slot: ignored
    t.relay(ev("joined", 1));
    expect(t.drain()).toEqual(["view paired [1]"]);
    expect(t.wire()).toEqual(['{"t":"keep","on":true}', '{"t":"ink","s":1,"n":0}']);
    t.timers.advance(5000);
    expect(t.drain()).toEqual([]);
  });

  it("publishes waiting 1000 ms after a resumed session when no phone is reported", () => {
    const t = waitingRoom();
    t.factory.last.drop();
    t.timers.advance(1000);
    t.factory.last.open();
    t.drain();
    t.relay(session("555555", T2, R2));
    t.timers.advance(999);
    expect(t.drain()).toEqual([]);
    t.timers.advance(1);
    expect(t.drain()).toEqual(["view waiting []"]);
    expect(t.s.resumeTimer).toBeUndefined();
  });

  it("drops the deferred publication when the link is lost or the session ends", () => {
    const t = waitingRoom();
    t.factory.last.drop();
    t.timers.advance(1000);
    t.factory.last.open();
    t.relay(session("555555", T2, R2));
    t.drain();
    t.factory.last.drop();
    t.timers.advance(1000); // the retry; the resume timer would have fired now too
    expect(t.drain()).toEqual(["view offline []"]);

    t.factory.last.open();
    t.relay(session("555555", T1, R1));
    t.relay('{"t":"error","code":"expired"}');
    expect(t.drain()).toEqual(["view connecting []"]);
    t.timers.advance(2000);
    expect(t.drain()).toEqual([]);
    expect(t.factory.last.url).toBe("wss://relay.test/ws/room/desktop");

    t.factory.last.open();
    t.relay(session("666666", T1, R1));
    t.factory.last.drop();
    t.timers.advance(1000);
    t.factory.last.open();
    t.relay(session("666666", T2, R2));
    t.s.stop();
    t.timers.advance(2000);
    expect(t.drain()).toEqual(["view waiting []", "view offline []"]);
    expect(t.s.sock.state).toBe("Stopped");
  });

  it("an error forgets the room and connects afresh; a non-resumed session publishes at once", () => {
    const t = waitingRoom();
    t.relay(ev("joined", 2), ev("joined", 5));
    t.drain();
    const old = t.factory.last;
    t.relay('{"t":"error","code":"bogus"}'); // not one of the six: ignored
    t.relay('{"t":"error","code":"ended"}');
    expect(t.drain()).toEqual(["2:clear", "2:clearInk", "5:clear", "5:clearInk", "view connecting []"]);
    expect(t.s.current).toStrictEqual({ status: "connecting", keep: false, multi: true, phones: [] });
    expect(old.closedByClient).toBe(true);
    expect(t.factory.last.url).toBe("wss://relay.test/ws/room/desktop");
    t.factory.last.open();
    t.relay(ev("joined", 1), session("777777", T2, R2));
    expect(t.drain()).toEqual(["view paired [1]", "1:clear", "1:clearInk", "view waiting []"]);
  });

  it("kick asks the relay to disconnect everyone; phones leave only when reported gone", () => {
    const t = waitingRoom();
    t.relay(ev("joined", 1), ev("joined", 2));
    t.wire();
    t.drain();
    t.s.disconnectAll();
    expect(t.wire()).toEqual(['{"t":"kick"}']);
    expect(t.drain()).toEqual([]);
    expect(t.s.current.phones).toHaveLength(2);
    t.relay(ev("gone", 1), ev("gone", 2));
    expect(t.drain()).toEqual(["1:clear", "1:clearInk", "view paired [2]", "2:clear", "2:clearInk", "view waiting []"]);
    expect(t.s.current.code).toBe("555555");

    t.s.end();
    expect(t.factory.last.sent).toEqual(['{"t":"end"}']);
    expect(t.s.sock.state).toBe("Stopped");
  });
});
