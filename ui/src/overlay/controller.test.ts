import { describe, expect, it } from "vitest";
import { EVENTS } from "../messages";
import { createController, framesOnPageClock, type ControllerDeps, type FlagStorage } from "./controller";
import { FrameLoop } from "./frame-loop";
import { PointerSlots } from "./pointer-slots";
import { FakeSocketFactory, FakeTimers } from "./relay-fakes";
import type { ViewState } from "./view-state";

const WS = "wss://relay.test";
const PHONE = "https://relay.test";
const TOKEN = "token1_AAAAAAAAAAAAAAAA";
const RESUME = "resume1-CCCCCCCCCCCCCCCC";
const SCREEN = { w: 1000, h: 500 };
const session = JSON.stringify({ t: "session", code: "111111", token: TOKEN, resume: RESUME });

interface Options {
  /** Initial contents of local storage; `"throws"` makes every storage access fail. */
  stored?: Record<string, string> | "throws";
  /** Commands whose calls fail. */
  failing?: string[];
  /** What get_tools answers (every action with slide keys unless given). */
  tools?: unknown;
}

const ALL_TOOLS = { slide: true, act: ["black", "white", "start", "start_here", "end"] };

/**
 * A controller on a fake clock, fake relay sockets, a recording bridge and a map as local storage.
 * `trace` holds, in order, every command call, emitted event, listener registration, storage write,
 * socket creation and frame kick.
 */
function setup(options: Options = {}) {
  const timers = new FakeTimers();
  timers.time = 1000;
  const factory = new FakeSocketFactory();
  const trace: string[] = [];
  const views: ViewState[] = [];
  const errors: unknown[][] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  const store = new Map(Object.entries(options.stored === "throws" ? {} : (options.stored ?? {})));
  const failing = new Set(options.failing ?? []);
  /** Local times at which the controller's deadline timer was armed to fire. */
  const armedAt: number[] = [];
  let kicks = 0;

  const storage = (): FlagStorage => {
    if (options.stored === "throws") throw new DOMException("denied", "SecurityError");
    return {
      getItem: (key) => store.get(key) ?? null,
      setItem: (key, value) => {
        trace.push(`store ${key}=${value}`);
        store.set(key, value);
      },
    };
  };
  const deps: ControllerDeps = {
    clock: {
      now: () => timers.now(),
      setTimeout: (fn, ms) => {
        armedAt.push(timers.now() + ms);
        return timers.setTimeout(fn, ms);
      },
      clearTimeout: (h) => timers.clearTimeout(h),
    },
    storage,
    bridge: {
      invoke: (command, args) => {
        trace.push(`invoke ${command} ${JSON.stringify(args)}`);
        if (failing.has(command)) return Promise.reject(new Error(`${command} refused`));
        return Promise.resolve(command === "get_tools" ? ("tools" in options ? options.tools : ALL_TOOLS) : null);
      },
      emit: (event, payload) => {
        trace.push(`emit ${event}`);
        if (event === EVENTS.view) views.push(payload as ViewState);
      },
      listen: (event, handler) => {
        trace.push(`listen ${event}`);
        listeners.set(event, handler);
      },
    },
    setupDrawing: () => ({ loop: { kickFrames: () => void kicks++ } }),
    screenSize: () => SCREEN,
    relayWs: WS,
    phoneUrl: PHONE,
    socketOptions: {
      factory: (url) => {
        trace.push(`connect ${url}`);
        return factory.make(url);
      },
      timers,
    },
    console: { error: (...args: unknown[]) => void errors.push(args) },
  };
  const c = createController(deps);
  const fire = (event: string, payload?: unknown) => listeners.get(event)!(payload === undefined ? null : payload);
  /** Frames the relay received on the current socket since the last call. */
  const received = () => factory.last.sent.splice(0);
  const relay = (...frames: unknown[]) => frames.forEach((f) => factory.last.receive(JSON.stringify(f)));
  return {
    c, timers, factory, trace, views, errors, store, armedAt, fire, received, relay,
    get kicks() {
      return kicks;
    },
    /** Takes what the trace gathered since the last call. */
    drain: () => trace.splice(0),
  };
}

/** The relay opens the socket and hands out a session; in single mode a phone pairs. */
function connected(options: Options = {}) {
  const t = setup(options);
  t.factory.last.open();
  t.relay(JSON.parse(session));
  t.received();
  t.drain();
  return t;
}

/** Touch frames of one phone with rising sequence numbers; `wrap` puts them into a room's "phone". */
function phone(t: ReturnType<typeof setup>, slot?: number) {
  let seq = 0;
  const send = (m: Record<string, unknown>) => t.relay(slot === undefined ? m : { t: "phone", s: slot, m });
  return {
    down: (x: number, y: number, ts: number) => send({ t: "down", seq: seq++, x, y, ts }),
    move: (x: number, y: number, ts: number) => send({ t: "move", seq: seq++, x, y, ts }),
    up: (ts?: number) => send(ts === undefined ? { t: "up", seq: seq++ } : { t: "up", seq: seq++, ts }),
    send,
  };
}

/** Laser touch, tap, then a drag that draws one stroke; the local clock runs along with the phone's. */
function drawStroke(t: ReturnType<typeof setup>, p: ReturnType<typeof phone>) {
  const at = (ts: number) => (t.timers.time = 1000 + ts);
  at(0), p.down(0.5, 0.5, 0);
  at(50), p.up(50);
  at(150), p.down(0.5, 0.5, 150);
  at(200), p.up(200);
  at(300), p.down(0.5, 0.5, 300);
  at(350), p.move(0.6, 0.6, 350);
  at(400), p.up(400);
}

const LISTENED = [
  "zestrel://view-request",
  "zestrel://disconnect-phone",
  "zestrel://kick-all",
  "zestrel://set-keep",
  "zestrel://set-multi",
  "zestrel://display-changed",
  "zestrel://slide-changed",
  "zestrel://tools-changed",
];

describe("start-up", () => {
  it("publishes the first view and stores keep, then registers the eight listeners, then connects", () => {
    const t = setup({ stored: { "zestrel.keep": "1" } });
    expect(t.drain()).toEqual([
      `invoke set_status {"status":"connecting","multi":false}`,
      "emit zestrel://view",
      "store zestrel.keep=1",
      ...LISTENED.map((e) => `listen ${e}`),
      `connect ${WS}/ws/desktop`,
    ]);
    expect(t.views).toStrictEqual([{ status: "connecting", keep: true }]);
    expect(t.c.slots.keep).toBe(true);
    expect(t.c.currentMode.multi).toBe(false);
    expect(t.kicks).toBeGreaterThan(0);
  });

  it.each([
    ["nothing stored", {}, false, false],
    ["both on", { "zestrel.keep": "1", "zestrel.multi": "1" }, true, true],
    ["texts other than 1", { "zestrel.keep": "true", "zestrel.multi": "true" }, false, false],
    ["zeros", { "zestrel.keep": "0", "zestrel.multi": "0" }, false, false],
    ["a failing storage", "throws", false, false],
  ] as const)("reads the stored switches: %s", (_name, stored, keep, multi) => {
    const t = setup({ stored: stored as Options["stored"] });
    expect(t.c.currentMode.multi).toBe(multi);
    expect(t.c.currentMode.session.current.keep).toBe(keep);
    expect(t.factory.last.url).toBe(`${WS}${multi ? "/ws/room/desktop" : "/ws/desktop"}`);
    expect(t.trace[0]).toBe(`invoke set_status {"status":"connecting","multi":${multi}}`);
  });

  it("without a storage still switches for the running page and only forgets it", () => {
    const t = connected({ stored: "throws" });
    t.fire(EVENTS.setKeep, { on: true });
    t.fire(EVENTS.setMulti, { on: true });
    expect(t.c.currentMode.multi).toBe(true);
    expect(t.c.currentMode.session.current.keep).toBe(true);
    expect(t.c.slots.keep).toBe(true);
    expect(t.trace.filter((l) => l.startsWith("store"))).toEqual([]);
  });
});

describe("phone input", () => {
  it("moves slot 1's dot, reports the ink count once per change, and kicks the frames", () => {
    const t = connected();
    t.relay({ t: "paired" });
    t.received();
    const p = phone(t);
    const kicks = t.kicks;
    p.down(0.25, 0.5, 0);
    const entry = t.c.slots.get(1);
    expect(entry.engine.position).toEqual({ x: 250, y: 250 });
    expect(entry.engine.isActive).toBe(true);
    expect(t.kicks).toBeGreaterThan(kicks);
    expect(t.received()).toEqual([]);

    drawStroke(t, p);
    expect(entry.ink.count).toBe(1);
    expect(t.received()).toEqual([JSON.stringify({ t: "ink", n: 1 })]);

    t.relay({ t: "undo" });
    expect(t.received()).toEqual([JSON.stringify({ t: "ink", n: 0 })]);
  });

  it("passes an up without a phone time on, and the gesture estimates it", () => {
    const t = connected();
    const p = phone(t);
    t.timers.time = 2000;
    p.down(0.5, 0.5, 100);
    t.timers.time = 2040;
    p.up();
    const g = t.c.slots.get(1).gesture;
    expect(g.state).toBe("waitTap");
    // 100 + (2040 - 2000) on the phone's clock, plus the window after an up.
    expect(g.deadlineTs).toBe(140 + 800);
  });

  it("a slide command becomes send_slide and clears the ink; a failing call is logged", async () => {
    const t = connected({ failing: ["send_slide"] });
    t.relay({ t: "paired" });
    const p = phone(t);
    drawStroke(t, p);
    t.received();
    t.drain();
    t.relay({ t: "slide", id: "s1", dir: "prev" });
    expect(t.c.slots.get(1).ink.count).toBe(0);
    expect(t.received()).toEqual([JSON.stringify({ t: "ink", n: 0 })]);
    expect(t.trace.filter((l) => l.startsWith("invoke"))).toEqual([`invoke send_slide {"dir":"prev"}`]);
    await Promise.resolve();
    await Promise.resolve();
    expect(t.errors).toHaveLength(1);
    expect(t.errors[0]![0]).toBe("send_slide failed");
    expect(String(t.errors[0]![1])).toContain("send_slide refused");
  });

  it("calls set_status and then emits the view on every publication, also when set_status fails", async () => {
    const t = connected({ failing: ["set_status"] });
    t.relay({ t: "paired" }, { t: "peer_left" });
    expect(t.drain()).toEqual([
      `invoke set_status {"status":"paired","multi":false}`,
      "emit zestrel://view",
      `invoke set_status {"status":"phone_away","multi":false}`,
      "emit zestrel://view",
    ]);
    expect(t.views.at(-1)).toStrictEqual({
      status: "phone_away",
      code: "111111",
      pairUrl: `${PHONE}/p/111111/${TOKEN}`,
      keep: false,
    });
    await new Promise((r) => setTimeout(r, 0));
    // connecting, waiting, paired, phone_away: each failure logged once with the host's error.
    expect(t.errors.map((e) => e[0])).toEqual(Array(4).fill("set_status failed"));
    expect(String(t.errors[0]![1])).toContain("set_status refused");
  });
});

describe("deadline timer", () => {
  it("one timer at 4800 ticks both slots and re-arms for 5000", () => {
    const t = setup({ stored: { "zestrel.multi": "1" } });
    t.factory.last.open();
    t.relay(JSON.parse(session), { t: "joined", slot: 2 }, { t: "joined", slot: 4 });
    const p2 = phone(t, 2);
    const p4 = phone(t, 4);
    const at = (now: number) => (t.timers.time = now);
    // Slot 2: laser touch, then a tap whose up leaves it waiting for a drag until 4050 + 950.
    at(3900), p2.down(0.2, 0.2, 0);
    at(3950), p2.up(50);
    at(4000), p2.down(0.2, 0.2, 100);
    at(4050), p2.up(150);
    // Slot 4: laser touch, then a tap's down held back until 4250 + 550.
    at(4200), p4.down(0.8, 0.8, 0);
    at(4210), p4.up(10);
    at(4250), p4.down(0.8, 0.8, 100);
    const g2 = t.c.slots.get(2).gesture;
    const g4 = t.c.slots.get(4).gesture;
    expect([g2.nextDeadline, g4.nextDeadline]).toEqual([5000, 4800]);
    expect(t.armedAt.at(-1)).toBe(4800);
    t.armedAt.length = 0;

    t.timers.advance(4800 - 4250);
    expect(g4.state).toBe("laser");
    expect(g2.state).toBe("waitDrag");
    expect(t.armedAt).toEqual([5000]);

    t.timers.advance(200);
    expect(g2.state).toBe("idle");
    expect(t.armedAt).toEqual([5000]);
  });

  it("a new input replaces the pending timer instead of adding one", () => {
    const t = connected();
    const p = phone(t);
    const at = (now: number) => (t.timers.time = now);
    at(1000), p.down(0.5, 0.5, 0);
    at(1050), p.up(50);
    at(1100), p.down(0.5, 0.5, 100);
    expect(t.c.slots.nextDeadline).toBe(1650);
    at(1150), p.up(150);
    expect(t.c.slots.nextDeadline).toBe(2100);
    const g = t.c.slots.get(1).gesture;
    // The superseded timer for 1650 must not fire a tick of its own.
    let ticks = 0;
    const tick = t.c.slots.tick.bind(t.c.slots);
    t.c.slots.tick = (now) => {
      ticks++;
      tick(now);
    };
    t.timers.advance(2100 - 1150);
    expect(ticks).toBe(1);
    expect(g.state).toBe("idle");
  });
});

describe("host events", () => {
  it("view-request answers with the current view and calls no command", () => {
    const t = setup();
    t.drain();
    t.fire(EVENTS.viewRequest);
    expect(t.drain()).toEqual(["emit zestrel://view"]);
    expect(t.views.at(-1)).toBe(t.c.currentMode.session.current);
    expect(t.views.at(-1)).toStrictEqual({ status: "connecting", keep: false });
  });

  it.each([[undefined], ["true"], [1], [{ on: "true" }], [{ on: 1 }], [{}], [[true]]])(
    "ignores set-keep and set-multi with payload %j",
    (payload) => {
      const t = connected();
      t.fire(EVENTS.setKeep, payload);
      t.fire(EVENTS.setMulti, payload);
      expect(t.drain()).toEqual([]);
      expect(t.received()).toEqual([]);
      expect(t.c.currentMode.multi).toBe(false);
    },
  );

  it("set-keep sets the session's keep, stores it and tells the relay", () => {
    const t = connected();
    t.fire(EVENTS.setKeep, { on: true });
    expect(t.drain()).toEqual([
      `invoke set_status {"status":"waiting","multi":false}`,
      "emit zestrel://view",
      "store zestrel.keep=1",
    ]);
    expect(t.received()).toEqual([JSON.stringify({ t: "keep", on: true })]);
    expect(t.c.slots.keep).toBe(true);
  });

  it("kick-all is ignored in single mode; disconnect-phone ends the phone and opens a new session", () => {
    const t = connected();
    t.fire(EVENTS.kickAll);
    expect(t.received()).toEqual([]);
    expect(t.drain()).toEqual([]);
    const first = t.factory.last;
    t.fire(EVENTS.disconnectPhone);
    expect(first.sent).toEqual([JSON.stringify({ t: "end" })]);
    expect(t.views.at(-1)).toStrictEqual({ status: "connecting", keep: false });
    expect(t.factory.sockets).toHaveLength(2);
  });

  it.each([EVENTS.kickAll, EVENTS.disconnectPhone])("%s in multi mode disconnects all phones", (event) => {
    const t = connected({ stored: { "zestrel.multi": "1" } });
    t.relay({ t: "joined", slot: 1 }, { t: "joined", slot: 3 });
    t.received();
    t.fire(event);
    expect(t.received()).toEqual([JSON.stringify({ t: "kick" })]);
    expect(t.factory.sockets).toHaveLength(1);
  });

  it("display-changed ends the stroke, removes all ink, fades every dot and reports count 0", () => {
    const t = connected({ stored: { "zestrel.multi": "1", "zestrel.keep": "1" } });
    t.relay({ t: "joined", slot: 1 }, { t: "joined", slot: 3 });
    const p1 = phone(t, 1);
    const p3 = phone(t, 3);
    drawStroke(t, p1);
    // Slot 3 is in the middle of a stroke; slot 1's dot is held by keep.
    t.timers.time = 2000;
    p3.down(0.1, 0.1, 1000);
    p3.up(1050);
    p3.down(0.1, 0.1, 1100);
    p3.up(1150);
    p3.down(0.1, 0.1, 1200);
    p3.move(0.2, 0.2, 1250);
    expect(t.c.slots.get(3).ink.drawing).toBe(true);
    expect(t.c.slots.get(1).engine.held).toBe(true);
    t.received();

    t.timers.time = 3000;
    t.fire(EVENTS.displayChanged);
    for (const slot of [1, 3]) {
      const e = t.c.slots.get(slot);
      expect(e.ink.count).toBe(0);
      expect(e.ink.drawing).toBe(false);
      expect(e.engine.isActive || e.engine.held).toBe(false);
      expect(e.engine.opacityAt(3000)).toBe(1);
      expect(e.engine.opacityAt(3250)).toBe(0);
    }
    expect(t.received()).toEqual([JSON.stringify({ t: "ink", s: 1, n: 0 }), JSON.stringify({ t: "ink", s: 3, n: 0 })]);
  });

  it("slide-changed clears the ink without calling send_slide", () => {
    const t = connected();
    t.relay({ t: "paired" });
    drawStroke(t, phone(t));
    t.received();
    t.drain();
    t.fire(EVENTS.slideChanged);
    expect(t.c.slots.get(1).ink.count).toBe(0);
    expect(t.received()).toEqual([JSON.stringify({ t: "ink", n: 0 })]);
    expect(t.drain().filter((l) => l.startsWith("invoke"))).toEqual([]);
  });
});

describe("mode switch", () => {
  it("carries keep over, rewrites both flags and starts the new session after the old one ended", () => {
    const t = connected({ stored: { "zestrel.keep": "1" } });
    t.relay({ t: "paired" });
    drawStroke(t, phone(t));
    const old = t.factory.last;
    old.sent.length = 0;
    t.drain();

    t.fire(EVENTS.setMulti, { on: true });
    expect(old.sent).toEqual([JSON.stringify({ t: "end" })]);
    expect(old.closedByClient).toBe(true);
    expect(t.drain()).toEqual([
      "store zestrel.multi=1",
      `invoke set_status {"status":"connecting","multi":true}`,
      "emit zestrel://view",
      "store zestrel.keep=1",
      `connect ${WS}/ws/room/desktop`,
    ]);
    expect(t.views.at(-1)).toStrictEqual({ status: "connecting", keep: true, multi: true, phones: [] });
    expect(t.store.get("zestrel.keep")).toBe("1");
    expect(t.c.slots.epoch).toBe(1);
    expect(t.c.slots.all()).toEqual([]);
    expect(t.c.slots.keep).toBe(true);

    // The old socket is gone: its late frames reach nobody.
    old.receive(JSON.stringify({ t: "peer_left" }));
    expect(t.drain()).toEqual([]);

    t.fire(EVENTS.setMulti, { on: false });
    expect(t.c.currentMode.multi).toBe(false);
    expect(t.store.get("zestrel.multi")).toBe("0");
    expect(t.views.at(-1)).toStrictEqual({ status: "connecting", keep: true });
    // Slot 1 exists again with count 0, which equals the new session's own: nothing to send.
    expect(t.c.slots.all().map(([s]) => s)).toEqual([1]);
    t.factory.last.open();
    expect(t.factory.last.sent).toEqual([]);
  });

  it("set-multi for the mode already running does nothing", () => {
    const t = connected({ stored: { "zestrel.multi": "1" } });
    const sock = t.factory.last;
    t.fire(EVENTS.setMulti, { on: true });
    expect(t.drain()).toEqual([]);
    expect(sock.sent).toEqual([]);
    expect(t.c.slots.epoch).toBe(0);
    expect(t.factory.sockets).toHaveLength(1);
  });
});

describe("frame timing", () => {
  /**
   * A dot lifted at local 300 while the browser hands the next two frames start times from before
   * the lift (290 and 299, their callbacks running at 305 and 310). Gives whether the loop still
   * runs once the frames stop, and the opacity it drew last.
   */
  function fadeAfterLateFrames(onPageClock: boolean) {
    let clock = 0;
    const queue: ((t: number) => void)[] = [];
    const browserFrames = (cb: (t: number) => void) => void queue.push(cb);
    const slots = new PointerSlots(() => "#FF3B30");
    const drawn: number[] = [];
    const loop = new FrameLoop({
      requestFrame: onPageClock ? framesOnPageClock(browserFrames, () => clock) : browserFrames,
      slots,
      laser: { drawMany: (items) => void drawn.push(items[0]?.frame.opacity ?? 0) },
      ink: { drawLayers: () => {} },
      spot: { drawLayer: () => {} },
      screenSize: () => SCREEN,
    });
    const frame = (start: number, runsAt: number) => {
      clock = runsAt;
      queue.shift()?.(start);
    };
    slots.get(1).engine.down(0.5, 0.5, 0, 0, SCREEN);
    loop.kickFrames();
    for (let t = 16; t <= 288; t += 16) frame(t, t + 1);
    clock = 300;
    slots.get(1).engine.up(300);
    loop.kickFrames();
    frame(290, 305);
    frame(299, 310);
    for (let t = 316; queue.length > 0 && t < 5000; t += 16) frame(t, t + 1);
    return { running: queue.length > 0, last: drawn.at(-1) };
  }

  it("frames timed by the browser's frame start can stop the loop with a lifted dot still shown", () => {
    expect(fadeAfterLateFrames(false)).toEqual({ running: false, last: 1 });
  });

  it("frames on the page clock let the dot fade out completely before the loop stops", () => {
    expect(fadeAfterLateFrames(true)).toEqual({ running: false, last: 0 });
  });
});

describe("spotlight", () => {
  const state = (t: ReturnType<typeof setup>, slot: number) => {
    const s = t.c.slots.get(slot).spot;
    return { on: s.on, r: s.r, shown: s.shown };
  };

  it("in a room: each phone's setting reaches its slot; slide changes and leaving hide it until that phone's next touch; gone ends it", () => {
    const t = connected({ stored: { "zestrel.multi": "1" } });
    t.relay({ t: "joined", slot: 1 }, { t: "joined", slot: 2 });
    const p1 = phone(t, 1);
    const p2 = phone(t, 2);
    const kicks = t.kicks;
    p1.send({ t: "spot", on: true, r: 0.2 });
    p2.send({ t: "spot", on: true, r: 0.1 });
    expect(t.kicks).toBe(kicks + 2);
    // Malformed settings are dropped, never acted on.
    p1.send({ t: "spot", on: "false", r: 0.3 });
    p2.send({ t: "spot", on: false, r: 0.7 });
    p2.send({ t: "spot", on: false });
    expect([state(t, 1), state(t, 2)]).toEqual([
      { on: true, r: 0.2, shown: true },
      { on: true, r: 0.1, shown: true },
    ]);

    // Any phone's slide button hides every phone's darkening; each comes back at its own next touch.
    p1.send({ t: "slide", id: "s1", dir: "next" });
    expect([state(t, 1), state(t, 2)]).toEqual([
      { on: true, r: 0.2, shown: false },
      { on: true, r: 0.1, shown: false },
    ]);
    p2.down(0.5, 0.5, 10);
    expect([state(t, 1).shown, state(t, 2).shown]).toEqual([false, true]);
    // A slide change on the computer's keyboard does the same.
    t.fire(EVENTS.slideChanged);
    expect(state(t, 2).shown).toBe(false);
    p1.down(0.5, 0.5, 20);
    p2.down(0.5, 0.5, 30);
    expect([state(t, 1).shown, state(t, 2).shown]).toEqual([true, true]);

    // A phone that drops keeps its setting and shows no darkening until it touches again.
    t.relay({ t: "left", slot: 1 });
    expect(state(t, 1)).toEqual({ on: true, r: 0.2, shown: false });
    expect(state(t, 2).shown).toBe(true);
    t.relay({ t: "back", slot: 1 });
    p1.down(0.5, 0.5, 40);
    expect(state(t, 1).shown).toBe(true);

    // A phone gone for good leaves no spotlight to the next phone in its slot.
    t.relay({ t: "gone", slot: 2 });
    expect(state(t, 2).on).toBe(false);
    t.relay({ t: "joined", slot: 2 });
    phone(t, 2).down(0.5, 0.5, 50);
    expect(state(t, 2).shown).toBe(false);

    // The phone switches it off.
    p1.send({ t: "spot", on: false, r: 0.2 });
    expect(state(t, 1)).toEqual({ on: false, r: 0.2, shown: false });
  });

  it("with one phone: on, hidden by a slide and by the phone dropping, ended when the phone is gone", () => {
    const t = connected();
    t.relay({ t: "paired" });
    const p = phone(t);
    p.send({ t: "spot", on: true, r: 0.35 });
    expect(state(t, 1)).toEqual({ on: true, r: 0.35, shown: true });
    p.send({ t: "slide", id: "s1", dir: "prev" });
    expect(state(t, 1).shown).toBe(false);
    p.down(0.2, 0.2, 10);
    expect(state(t, 1).shown).toBe(true);
    // Blanking the screen or starting the show changes what is behind the circle, too.
    p.send({ t: "act", id: "a1", a: "black" });
    expect(state(t, 1).shown).toBe(false);
    p.down(0.2, 0.2, 12);
    expect(state(t, 1).shown).toBe(true);
    t.relay({ t: "peer_left" });
    expect(state(t, 1)).toEqual({ on: true, r: 0.35, shown: false });
    t.relay({ t: "peer_back" });
    p.down(0.2, 0.2, 20);
    expect(state(t, 1).shown).toBe(true);
    t.relay({ t: "peer_gone" });
    expect(state(t, 1).on).toBe(false);
  });

  it("a mode switch starts every slot without a spotlight", () => {
    const t = connected();
    t.relay({ t: "paired" });
    phone(t).send({ t: "spot", on: true, r: 0.2 });
    t.fire(EVENTS.setMulti, { on: true });
    expect(state(t, 1).on).toBe(false);
  });
});

describe("presenter actions and the offer", () => {
  /** Lets the answers of host commands (resolved promises) arrive. */
  const answers = () => new Promise((r) => setTimeout(r, 0));

  it.each([false, true])("an act becomes press_action once per id and leaves the ink (multi %s)", async (multi) => {
    const t = connected({ stored: { "zestrel.multi": multi ? "1" : "0" } });
    const slot = multi ? 2 : undefined;
    if (multi) t.relay({ t: "joined", slot: 2 });
    else t.relay({ t: "paired" });
    const p = phone(t, slot);
    drawStroke(t, p);
    t.received();
    t.drain();
    p.send({ t: "act", id: "a1", a: "black" });
    p.send({ t: "act", id: "a1", a: "black" }); // the same press again: dropped
    p.send({ t: "act", id: "a2", a: "start_here" });
    p.send({ t: "act", id: "a3", a: "blank" }); // unknown: dropped
    p.send({ t: "act", id: "a b", a: "end" }); // malformed id: dropped
    expect(t.trace.filter((l) => l.startsWith("invoke"))).toEqual([
      `invoke press_action {"action":"black"}`,
      `invoke press_action {"action":"start_here"}`,
    ]);
    expect(t.c.slots.get(slot ?? 1).ink.count).toBe(1);
    expect(t.received()).toEqual([]);
    // A slide id is no action id: the same text as a slide press still changes the slide.
    p.send({ t: "slide", id: "a1", dir: "next" });
    expect(t.trace.filter((l) => l.startsWith("invoke")).at(-1)).toBe(`invoke send_slide {"dir":"next"}`);
    await answers();
    expect(t.errors).toEqual([]);
  });

  it("a failing press_action is logged and not retried", async () => {
    const t = connected({ failing: ["press_action"] });
    t.relay({ t: "paired" }, { t: "act", id: "x", a: "end" });
    await answers();
    expect(t.errors.map((e) => e[0])).toEqual(["press_action failed"]);
    expect(t.trace.filter((l) => l.startsWith("invoke press_action"))).toHaveLength(1);
  });

  it.each([false, true])("offers the host's tools and the spotlight on every session, fresh or resumed (multi %s)", async (multi) => {
    const t = setup({ stored: { "zestrel.multi": multi ? "1" : "0" } });
    t.factory.last.open();
    t.relay(JSON.parse(session));
    expect(t.trace.filter((l) => l.startsWith("invoke get_tools"))).toEqual(["invoke get_tools {}"]);
    await answers();
    const offer = JSON.stringify({ t: "offer", ...ALL_TOOLS, spot: true });
    expect(t.received()).toEqual([offer]);

    // The link drops and the session is resumed on a new socket: the offer goes again.
    t.factory.last.drop();
    t.timers.advance(1000);
    t.factory.last.open();
    expect(t.factory.last.url).toContain("resume=");
    t.relay(JSON.parse(session));
    await answers();
    expect(t.received()).toEqual([offer]);
    expect(t.errors).toEqual([]);
  });

  it("offers no keys where the host has none", async () => {
    const t = setup({ tools: { slide: false, act: [] } });
    t.factory.last.open();
    t.relay(JSON.parse(session));
    await answers();
    expect(t.received()).toEqual(['{"t":"offer","slide":false,"act":[],"spot":true}']);
  });

  it("offers again when the host's tools change after start-up (a permission granted later)", async () => {
    const options: { tools: unknown } = { tools: { slide: false, act: [] } };
    const t = setup(options);
    t.factory.last.open();
    t.relay(JSON.parse(session));
    await answers();
    expect(t.received()).toEqual(['{"t":"offer","slide":false,"act":[],"spot":true}']);
    options.tools = ALL_TOOLS;
    t.fire(EVENTS.toolsChanged);
    await answers();
    expect(t.received()).toEqual([JSON.stringify({ t: "offer", ...ALL_TOOLS, spot: true })]);
  });

  it.each([
    ["a failing get_tools", { failing: ["get_tools"] }],
    ["a malformed answer", { tools: { slide: true, act: ["black", "rewind"] } }],
    ["no answer", { tools: null }],
  ] as const)("offers nothing and logs it after %s", async (_name, options) => {
    const t = setup(options as Options);
    t.factory.last.open();
    t.relay(JSON.parse(session));
    await answers();
    expect(t.received()).toEqual([]);
    expect(t.errors.map((e) => e[0])).toEqual(["get_tools failed"]);
  });

  it("an answer that comes after the socket dropped is not queued", async () => {
    const t = setup();
    t.factory.last.open();
    t.relay(JSON.parse(session));
    const socket = t.factory.last;
    socket.drop();
    await answers();
    expect(socket.sent).toEqual([]);
    expect(t.errors).toEqual([]);
  });
});
