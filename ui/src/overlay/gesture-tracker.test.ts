import { describe, expect, it } from "vitest";
import { GestureTracker } from "./gesture-tracker";
import { InkStrokes } from "./ink-strokes";
import { LaserEngine } from "./laser-engine";

const FHD = { w: 1920, h: 1080 };

function make(keep = false): { g: GestureTracker; laser: LaserEngine; ink: InkStrokes } {
  const laser = new LaserEngine();
  laser.setKeep(keep, 0);
  const ink = new InkStrokes();
  return { g: new GestureTracker(laser, ink), laser, ink };
}

/**
 * A laser touch: down at phone 0 / local 0 at (0.25, 0.25), up at phone `upTs` / local `upNow`.
 * Leaves the tracker in `waitTap` with the window open until phone upTs + 800.
 */
function afterLaserTouch(upTs = 1000, upNow = 1000, keep = false) {
  const m = make(keep);
  m.g.down(0.25, 0.25, 0, 0, FHD);
  m.g.up(upTs, upNow);
  expect(m.g.state).toBe("waitTap");
  expect(m.g.deadlineTs).toBe(upTs + 800);
  return m;
}

/** Laser touch, then a tap (down phone 1200, up phone 1300; local likewise): `waitDrag`, dot held at (480, 270). */
function afterTap(keep = false) {
  const m = afterLaserTouch(1000, 1000, keep);
  m.g.down(0.7, 0.7, 1200, 1200, FHD);
  m.g.up(1300, 1300);
  expect(m.g.state).toBe("waitDrag");
  return m;
}

/** Tap and drag: `drawing`, pen at the held dot (480, 270). */
function drawing(keep = false) {
  const m = afterTap(keep);
  m.g.down(0.5, 0.5, 1400, 1400, FHD);
  expect(m.g.state).toBe("drawing");
  return m;
}

describe("tap or laser at the window edges", () => {
  it.each([
    [1800, "tapDown"],
    [1801, "laser"],
  ] as const)("a down at phone %f after an up at 1000 goes to %s", (ts, state) => {
    const { g, laser } = afterLaserTouch();
    g.down(0.9, 0.9, ts, 5000, FHD);
    expect(g.state).toBe(state);
    // A pending tap is held back from the laser; a laser down jumps the dot.
    expect(laser.position).toEqual(state === "tapDown" ? { x: 480, y: 270 } : { x: 1728, y: 972 });
    expect(laser.isActive).toBe(state === "laser");
  });

  it.each([
    { up: 1250, state: "waitDrag" },
    { up: 1260, state: "waitTap" },
  ] as const)("a tap from phone 1000 to $up goes to $state", ({ up, state }) => {
    const { g, laser } = afterLaserTouch(800, 800);
    g.down(0.7, 0.6, 1000, 1000, FHD);
    expect(g.state).toBe("tapDown");
    g.up(up, 1300);
    expect(g.state).toBe(state);
    if (state === "waitDrag") {
      // The dot fades back in at its last target and stays.
      expect(laser.position).toEqual({ x: 480, y: 270 });
      expect(laser.held).toBe(true);
      expect(laser.opacityAt(1300 + 120)).toBe(1);
      expect(g.deadlineTs).toBe(up + 800);
    } else {
      // Replayed as a laser touch with the tap's place and phone time, then lifted at once.
      expect(laser.last).toEqual({ x: 0.7, y: 0.6, ts: 1000 });
      expect(laser.position).toEqual({ x: 1344, y: 648 });
      expect(laser.isActive).toBe(false);
      expect(laser.held).toBe(false);
      expect(g.deadlineTs).toBe(2060);
    }
  });

  // Pad 320 × 640, tap at x 0.5: moving to x 0.53125 is 10 pad pixels, 0.5328125 is 10.5.
  it.each([
    { x: 0.53125, y: 0.5, ts: 1100, replays: false, what: "10 pad px across" },
    { x: 0.5328125, y: 0.5, ts: 1100, replays: true, what: "10.5 pad px across" },
    { x: 0.5, y: 0.5 + 10 / 640, ts: 1100, replays: false, what: "10 pad px down" },
    { x: 0.5, y: 0.5 + 10.5 / 640, ts: 1100, replays: true, what: "10.5 pad px down" },
    { x: 0.5 + 6 / 320, y: 0.5 + 8 / 640, ts: 1100, replays: false, what: "6 across and 8 down: 10 in all" },
    { x: 0.5, y: 0.5, ts: 1250, replays: false, what: "no movement, 250 ms after the down" },
    { x: 0.5, y: 0.5, ts: 1251, replays: true, what: "no movement, 251 ms after the down" },
  ])("in tapDown, a move of $what replays the tap: $replays", ({ x, y, ts, replays }) => {
    const { g, laser } = afterLaserTouch(800, 800);
    g.setPad(320, 640);
    g.down(0.5, 0.5, 1000, 1000, FHD);
    g.move(x, y, ts, 1200, FHD);
    expect(g.state).toBe(replays ? "laser" : "tapDown");
    if (replays) {
      // The down is replayed from the tap's own start, then the move applies on top of it.
      const dt = (ts - 1000) / 1000;
      const gain = laser.gainForSpeed(Math.hypot(x - 0.5, y - 0.5) / dt);
      expect(laser.position.x).toBeCloseTo(960 + (x - 0.5) * gain * 1920, 9);
      expect(laser.position.y).toBeCloseTo(540 + (y - 0.5) * gain * 1080, 9);
      expect(laser.last).toEqual({ x, y, ts });
      expect(laser.fadeStart).toBe(1200);
    } else {
      expect(laser.isActive).toBe(false);
    }
  });
});

describe("local deadlines", () => {
  it("a pending tap that arrived at local 5000 is replayed as a laser down at 5550", () => {
    const { g, laser } = afterLaserTouch(1000, 4000);
    g.down(0.6, 0.4, 1500, 5000, FHD);
    expect(g.nextDeadline).toBe(5550);
    g.tick(5549.9);
    expect(g.state).toBe("tapDown");
    g.tick(5550);
    expect(g.state).toBe("laser");
    expect(g.nextDeadline).toBeUndefined();
    expect(laser.isActive).toBe(true);
    expect(laser.fadeStart).toBe(5550);
    expect(laser.last).toEqual({ x: 0.6, y: 0.4, ts: 1500 });
    expect(laser.position).toEqual({ x: 1152, y: 432 });
  });

  it.each([
    [false, 0],
    [true, 1],
  ])("after a tap's up at local 8000, tick at 8950 releases the dot (keep %s: opacity %f 250 ms later)", (keep, opacity) => {
    const { g, laser } = afterLaserTouch(1000, 7000, keep);
    g.down(0.7, 0.7, 1200, 7800, FHD);
    g.up(1300, 8000);
    expect(g.nextDeadline).toBe(8950);
    g.tick(8949);
    expect(g.state).toBe("waitDrag");
    g.tick(8950);
    expect(g.state).toBe("idle");
    expect(g.nextDeadline).toBeUndefined();
    expect(laser.opacityAt(8950)).toBe(1);
    expect(laser.opacityAt(8950 + 250)).toBe(opacity);
  });

  it("no deadline in idle, laser, waitTap or drawing", () => {
    const m = make();
    expect(m.g.nextDeadline).toBeUndefined();
    m.g.down(0.5, 0.5, 0, 0, FHD);
    expect(m.g.nextDeadline).toBeUndefined();
    m.g.up(10, 10);
    expect(m.g.nextDeadline).toBeUndefined();
    expect(drawing().g.nextDeadline).toBeUndefined();
    // A stale deadline does nothing once the state has moved on.
    const d = drawing();
    d.g.tick(1e9);
    expect(d.g.state).toBe("drawing");
  });

  it.each([
    [2100, "drawing"],
    [2101, "laser"],
  ] as const)("in waitDrag after a tap's up at phone 1300, a down stamped %f goes to %s", (ts, state) => {
    const { g, laser, ink } = afterTap();
    g.down(0.1, 0.1, ts, 2000, FHD);
    expect(g.state).toBe(state);
    if (state === "drawing") {
      expect(ink.strokes).toEqual([[{ x: 480, y: 270 }]]);
      expect(laser.position).toEqual({ x: 480, y: 270 });
      expect(laser.isActive).toBe(true);
    } else {
      expect(ink.strokes).toHaveLength(0);
      expect(laser.position).toEqual({ x: 192, y: 108 });
    }
  });
});

describe("drawing", () => {
  it.each([
    { what: "default pad 360 × 560", pad: undefined, f: 3.2, dx: 115.2, dy: 179.2 },
    { what: "reported pad 390 × 844", pad: [390, 844] as const, f: 2.953846153846154, dx: 115.2, dy: 249.30461538461537 },
  ])("with the $what a finger step of (0.1, 0.1) moves the pen by 0.6 × w / pad.w per pad pixel", ({ pad, f, dx, dy }) => {
    const { g, laser, ink } = drawing();
    if (pad !== undefined) g.setPad(pad[0], pad[1]);
    expect((0.6 * 1920) / g.pad.w).toBeCloseTo(f, 12);
    g.move(0.6, 0.6, 1450, 1450, FHD);
    const pen = { x: 480 + dx, y: 270 + dy };
    expect(g.pen.x).toBeCloseTo(pen.x, 9);
    expect(g.pen.y).toBeCloseTo(pen.y, 9);
    expect(laser.position).toEqual(g.pen);
    expect(laser.pos).toEqual(g.pen);
    expect(ink.strokes[0]).toEqual([{ x: 480, y: 270 }, g.pen]);
  });

  it("has no speed gain: the same step slow or fast moves the pen equally", () => {
    const a = drawing();
    const b = drawing();
    a.g.move(0.51, 0.5, 1401, 1401, FHD);
    b.g.move(0.51, 0.5, 3000, 3000, FHD);
    expect(a.g.pen).toEqual(b.g.pen);
  });

  it("clamps the pen to the view and follows the finger back from the edge", () => {
    const { g, ink } = drawing();
    g.move(-0.5, 2, 1450, 1450, FHD);
    expect(g.pen).toEqual({ x: 0, y: 1080 });
    g.move(-0.45, 1.95, 1460, 1460, FHD);
    expect(g.pen.x).toBeCloseTo(0.05 * 360 * 3.2, 9);
    expect(g.pen.y).toBeCloseTo(1080 - 0.05 * 560 * 3.2, 9);
    expect(ink.strokes[0]).toHaveLength(3);
  });

  it("up ends the stroke, lifts the pen and opens a tap window; tap and drag continue from the stroke's end", () => {
    const { g, laser, ink } = drawing();
    g.move(0.6, 0.5, 1450, 1450, FHD);
    const end = { ...g.pen };
    g.up(1500, 1500);
    expect(g.state).toBe("waitTap");
    expect(g.deadlineTs).toBe(2300);
    expect(ink.drawing).toBe(false);
    expect(ink.count).toBe(1);
    expect(laser.isActive).toBe(false);
    g.down(0.9, 0.9, 1600, 1600, FHD);
    g.up(1700, 1700);
    g.down(0.2, 0.2, 1800, 1800, FHD);
    expect(g.state).toBe("drawing");
    expect(ink.strokes[1]).toEqual([end]);
  });

  it("a down while drawing ends the stroke (a 1-point stroke is discarded) and starts a laser touch", () => {
    const { g, laser, ink } = drawing();
    g.down(0.5, 0.25, 1500, 1500, FHD);
    expect(g.state).toBe("laser");
    expect(ink.strokes).toHaveLength(0);
    expect(laser.position).toEqual({ x: 960, y: 270 });
    expect(laser.isActive).toBe(true);
  });
});

describe("up", () => {
  it.each([
    { what: "given", ts: 7000 as number | undefined, t: 7000 },
    { what: "absent, 100 ms local after a move stamped 5000", ts: undefined, t: 5100 },
  ])("phone time $what counts as $t", ({ ts, t }) => {
    const { g } = make();
    g.down(0.5, 0.5, 4900, 900, FHD);
    g.move(0.55, 0.5, 5000, 1000, FHD);
    g.up(ts, 1100);
    expect(g.state).toBe("waitTap");
    expect(g.deadlineTs).toBe(t + 800);
    expect(g.clock).toEqual({ ts: t, now: 1100 });
  });

  it("an estimated up time decides a tap's length", () => {
    const { g } = afterLaserTouch(1000, 1000);
    g.down(0.5, 0.5, 1500, 2000, FHD);
    g.up(undefined, 2300); // estimated 1800: 300 ms, too long for a tap
    expect(g.state).toBe("waitTap");
    expect(g.deadlineTs).toBe(2600);
  });

  it("in idle lifts a laser touch that a reset left active", () => {
    const { g, laser } = make();
    g.down(0.5, 0.5, 0, 0, FHD);
    g.reset(10);
    expect(g.state).toBe("idle");
    g.move(0.9, 0.5, 100, 100, FHD);
    expect(laser.position.x).toBeGreaterThan(960);
    g.up(200, 200);
    expect(laser.isActive).toBe(false);
    expect(g.state).toBe("idle");
  });

  it("moves and ups in waitTap and waitDrag change nothing", () => {
    const wt = afterLaserTouch();
    const before = { ...wt.laser.target };
    wt.g.move(0.9, 0.9, 1100, 1100, FHD);
    wt.g.up(1200, 1200);
    expect(wt.g.state).toBe("waitTap");
    expect(wt.g.deadlineTs).toBe(1800);
    expect(wt.laser.target).toEqual(before);

    const wd = afterTap();
    wd.g.move(0.9, 0.9, 1350, 1350, FHD);
    wd.g.up(1400, 1400);
    expect(wd.g.state).toBe("waitDrag");
    expect(wd.g.deadlineTs).toBe(2100);
    expect(wd.laser.held).toBe(true);
  });
});

describe("reset, undo, clearInk", () => {
  it("reset from waitDrag releases the held dot; from tapDown drops the tap", () => {
    const wd = afterTap();
    wd.g.reset(1350);
    expect(wd.g.state).toBe("idle");
    expect(wd.laser.held).toBe(false);

    const td = afterLaserTouch();
    td.g.down(0.9, 0.9, 1100, 1100, FHD);
    td.g.reset(1150);
    td.g.tick(1e9);
    expect(td.g.state).toBe("idle");
    expect(td.laser.isActive).toBe(false);
  });

  it("undo while drawing a stroke of 2 points or more removes that stroke", () => {
    const { g, ink, laser } = drawing();
    g.move(0.6, 0.5, 1450, 1450, FHD);
    g.up(1500, 1500);
    g.down(0.9, 0.9, 1600, 1600, FHD);
    g.up(1700, 1700);
    g.down(0.2, 0.2, 1800, 1800, FHD);
    g.move(0.3, 0.2, 1850, 1850, FHD);
    expect(ink.strokes).toHaveLength(2);
    g.undo(1900);
    expect(g.state).toBe("idle");
    expect(ink.strokes).toHaveLength(1);
    expect(laser.isActive).toBe(false);
  });

  it("undo while drawing a stroke of 1 point discards it and removes the stroke before", () => {
    const { g, ink } = drawing();
    g.move(0.6, 0.5, 1450, 1450, FHD);
    g.up(1500, 1500);
    g.down(0.9, 0.9, 1600, 1600, FHD);
    g.up(1700, 1700);
    g.down(0.2, 0.2, 1800, 1800, FHD);
    g.undo(1900);
    expect(ink.strokes).toHaveLength(0);
  });

  it("clearInk ends the stroke, releases the pen and removes all strokes", () => {
    const { g, ink, laser } = drawing();
    g.move(0.6, 0.5, 1450, 1450, FHD);
    g.clearInk(1500);
    expect(g.state).toBe("idle");
    expect(ink.strokes).toHaveLength(0);
    expect(laser.isActive).toBe(false);
    expect(laser.opacityAt(1500 + 250)).toBe(0);
  });
});

describe("setPad", () => {
  it.each([
    [0, 500],
    [390, -1],
    [Number.NaN, 500],
    [Number.POSITIVE_INFINITY, 500],
    [390, Number.NaN],
  ])("(%f, %f) is ignored", (w, h) => {
    const { g } = make();
    g.setPad(400, 700);
    g.setPad(w, h);
    expect(g.pad).toEqual({ w: 400, h: 700 });
  });
});
