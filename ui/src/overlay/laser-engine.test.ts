import { describe, expect, it } from "vitest";
import { LaserEngine } from "./laser-engine";

const FHD = { w: 1920, h: 1080 };

type Condition = "hidden" | "active" | "held";
function condition(e: LaserEngine): Condition {
  if (e.active && e.held) throw new Error("active and held at once");
  return e.active ? "active" : e.held ? "held" : "hidden";
}

/** An engine in the given condition at local time 0, its dot heading to (100, 200). */
function engineIn(cond: Condition, keep: boolean): LaserEngine {
  const e = new LaserEngine();
  e.setKeep(keep, 0);
  if (cond !== "hidden") {
    e.down(100 / 1920, 200 / 1080, 0, 0, FHD);
    if (cond === "held") e.hold(0);
  } else {
    e.target = { x: 100, y: 200 };
    e.pos = { x: 100, y: 200 };
  }
  expect(condition(e)).toBe(cond);
  return e;
}

describe("gain curve", () => {
  const e = new LaserEngine();
  it.each([
    [0, 0.5],
    [0.1, 0.5],
    [0.2, 0.5],
    [0.5, 0.8461538461538461],
    [1.0, 1.4230769230769231],
    [1.2, 1.6538461538461537],
    [1.5, 2],
    [2.0, 2],
    [100, 2],
  ])("speed %f gives gain %f", (s, g) => {
    expect(e.gainForSpeed(s)).toBeCloseTo(g, 12);
  });

  it("takes its tuning from partial options", () => {
    const custom = new LaserEngine({ slowGain: 1, fastGain: 3 });
    expect(custom.gainForSpeed(0.85)).toBeCloseTo(2, 12);
    expect(custom.options.fadeInMs).toBe(120);
  });
});

describe("move", () => {
  // From a down at x 0.5, y 0.5 (phone time 1000), one move; the target moves by (dxPx, dyPx).
  it.each([
    { what: "slow: 0.1 units/s, gain 0.5", dx: 0.01, dy: 0, dt: 100, dxPx: 9.6, dyPx: 0 },
    { what: "middle: 1 unit/s, gain 1.423…", dx: 0.05, dy: 0, dt: 50, dxPx: 136.61538461538461, dyPx: 0 },
    { what: "fast: 2 units/s, gain 2", dx: 0.2, dy: 0, dt: 100, dxPx: 768, dyPx: 0 },
    { what: "same phone time counts as 1 ms: gain 2", dx: 0.0015, dy: 0, dt: 0, dxPx: 5.76, dyPx: 0 },
    { what: "backward phone time counts as 1 ms", dx: 0.002, dy: 0, dt: -50, dxPx: 7.68, dyPx: 0 },
    { what: "y scales with the view height", dx: 0, dy: 0.1, dt: 10, dxPx: 0, dyPx: 216 },
    { what: "speed uses both axes: 0.3/0.4 in 1 s is 0.5 units/s", dx: 0.03, dy: 0.04, dt: 100, dxPx: 0.03 * 0.8461538461538461 * 1920, dyPx: 0.04 * 0.8461538461538461 * 1080 },
  ])("$what", ({ dx, dy, dt, dxPx, dyPx }) => {
    const e = new LaserEngine();
    e.down(0.5, 0.5, 1000, 0, FHD);
    e.move(0.5 + dx, 0.5 + dy, 1000 + dt, FHD);
    expect(e.position.x - 960).toBeCloseTo(dxPx, 9);
    expect(e.position.y - 540).toBeCloseTo(dyPx, 9);
    expect(e.last).toEqual({ x: 0.5 + dx, y: 0.5 + dy, ts: 1000 + dt });
  });

  it("clamps the target to the view on each axis", () => {
    const e = new LaserEngine();
    e.down(1900 / 1920, 0.01, 0, 0, FHD);
    expect(e.position.x).toBeCloseTo(1900, 9);
    e.move(1900 / 1920 + 0.1, -0.5, 10, FHD);
    expect(e.position).toEqual({ x: 1920, y: 0 });
  });

  it("measures the first move after a down from the down's sample, which is kept unclamped", () => {
    const e = new LaserEngine();
    e.down(1.2, -0.1, 500, 0, FHD);
    expect(e.position).toEqual({ x: 1920, y: 0 });
    expect(e.last).toEqual({ x: 1.2, y: -0.1, ts: 500 });
    // 0.01 units in 100 ms: slow, gain 0.5, back inside the view by 9.6 px.
    e.move(1.19, -0.1, 600, FHD);
    expect(e.position.x).toBeCloseTo(1920 - 9.6, 9);
  });

  it("is ignored while hidden or held", () => {
    for (const cond of ["hidden", "held"] as const) {
      const e = engineIn(cond, false);
      const last = { ...e.last };
      e.move(0.9, 0.9, 50, FHD);
      expect(e.position).toEqual({ x: 100, y: 200 });
      expect(e.last).toEqual(last);
    }
  });
});

describe("down", () => {
  it("places the dot at once at the finger's absolute place, with no glide", () => {
    const e = new LaserEngine();
    e.down(0.1, 0.1, 0, 0, FHD);
    e.frame(0, FHD);
    e.up(10);
    e.down(0.5, 0.25, 100, 20, FHD);
    expect(e.position).toEqual({ x: 960, y: 270 });
    expect(e.frame(21, FHD)).toMatchObject({ x: 960, y: 270 });
  });

  it.each([
    { cond: "hidden", keep: true, jumps: true },
    { cond: "active", keep: false, jumps: true },
    { cond: "held", keep: false, jumps: true },
    { cond: "active", keep: true, jumps: false },
    { cond: "held", keep: true, jumps: false },
  ] as const)("from $cond with keep $keep: jumps $jumps", ({ cond, keep, jumps }) => {
    const e = engineIn(cond, keep);
    e.down(0.5, 0.25, 77, 10, FHD);
    expect(condition(e)).toBe("active");
    expect(e.position).toEqual(jumps ? { x: 960, y: 270 } : { x: 100, y: 200 });
    expect(e.pos).toEqual(e.target);
    expect(e.last).toEqual({ x: 0.5, y: 0.25, ts: 77 });
  });
});

describe("opacity", () => {
  // Each scenario is a list of operations at local times, then opacity samples.
  it.each([
    {
      what: "fade-in from hidden",
      ops: (e: LaserEngine) => e.down(0.5, 0.5, 0, 0, FHD),
      samples: [[0, 0], [60, 0.5], [119, 119 / 120], [120, 1], [5000, 1]],
    },
    {
      what: "fade-in interrupted by a fade-out at 60",
      ops: (e: LaserEngine) => {
        e.down(0.5, 0.5, 0, 0, FHD);
        e.up(60);
      },
      samples: [[60, 0.5], [185, 0.25], [309, 0.5 / 250], [310, 0], [1000, 0]],
    },
    {
      what: "down during a fade-out at opacity 0.4",
      ops: (e: LaserEngine) => {
        e.down(0.5, 0.5, 0, 0, FHD);
        e.up(120);
        e.down(0.5, 0.5, 100, 270, FHD); // 1 × (1 − 150 / 250) = 0.4
      },
      samples: [[270, 0.4], [330, 0.7], [390, 1], [500, 1]],
    },
    {
      what: "hold from hidden fades in at the last target",
      ops: (e: LaserEngine) => e.hold(1000),
      samples: [[1000, 0], [1060, 0.5], [1120, 1]],
    },
    {
      what: "hold during a fade-in restarts from the current opacity",
      ops: (e: LaserEngine) => {
        e.down(0.5, 0.5, 0, 0, FHD);
        e.hold(60);
      },
      samples: [[60, 0.5], [120, 0.75], [180, 1]],
    },
    {
      what: "keep on: up keeps the fade-in running unchanged",
      ops: (e: LaserEngine) => {
        e.setKeep(true, 0);
        e.down(0.5, 0.5, 0, 0, FHD);
        e.up(30);
      },
      samples: [[30, 0.25], [60, 0.5], [120, 1], [9999, 1]],
    },
    {
      what: "keep switched off while held fades out over 250 ms",
      ops: (e: LaserEngine) => {
        e.setKeep(true, 0);
        e.down(0.5, 0.5, 0, 0, FHD);
        e.up(200);
        e.setKeep(false, 500);
      },
      samples: [[500, 1], [625, 0.5], [750, 0]],
    },
    {
      what: "pen down from a fade-out",
      ops: (e: LaserEngine) => {
        e.down(0.5, 0.5, 0, 0, FHD);
        e.up(120);
        e.penDown(245); // 1 × (1 − 125 / 250) = 0.5
      },
      samples: [[245, 0.5], [305, 0.75], [365, 1]],
    },
    {
      what: "a time before the fade began counts as 0 ms elapsed",
      ops: (e: LaserEngine) => e.down(0.5, 0.5, 0, 1000, FHD),
      samples: [[900, 0], [1000, 0]],
    },
  ])("$what", ({ ops, samples }) => {
    const e = new LaserEngine();
    ops(e);
    for (const [t, o] of samples) expect(e.opacityAt(t!)).toBeCloseTo(o!, 12);
  });
});

describe("frame smoothing", () => {
  function after(dt: number): { k: number; e: LaserEngine } {
    const e = new LaserEngine();
    e.down(0, 0, 0, 0, FHD);
    expect(e.frame(1000, FHD)).toMatchObject({ x: 0, y: 0 });
    e.target = { x: 1000, y: 500 };
    e.frame(1000 + dt, FHD);
    return { k: e.pos.x / 1000, e };
  }

  it.each([
    [1000 / 60, 0.4866], // 60 Hz
    [1000 / 120, 0.2835], // 120 Hz
    [25, 0.6321],
    [100, 0.9817],
  ])("a frame of %f ms covers k = %f of the remaining distance on each axis", (dt, k) => {
    const r = after(dt);
    expect(r.k).toBeCloseTo(k, 4);
    expect(r.k).toBeCloseTo(1 - Math.exp(-dt / 25), 12);
    expect(r.e.pos.y).toBeCloseTo(500 * r.k, 9);
  });

  it("a frame at or before the previous one does not move the dot", () => {
    expect(after(0).k).toBe(0);
    expect(after(-40).k).toBe(0);
  });

  it.each([
    // remaining distance 1000 × exp(−dt / 25)
    [600, true], // 3.8e-8 px
    [460, false], // 1.0e-5 px: not yet below the snap distance
    [470, true], // 6.8e-6 px
  ])("after %f ms the axis snaps exactly onto its target: %s", (dt, snaps) => {
    const { e } = after(dt);
    expect(e.pos.x === 1000).toBe(snaps);
  });

  it("comes to rest exactly in finitely many 60 Hz frames", () => {
    const e = new LaserEngine();
    e.down(0, 0, 0, 0, FHD);
    e.frame(0, FHD);
    e.target = { x: 1919.3, y: 1079.7 };
    let t = 0;
    let frames = 0;
    while ((e.pos.x !== e.target.x || e.pos.y !== e.target.y) && frames < 1000) {
      t += 16.67;
      e.frame(t, FHD);
      frames += 1;
    }
    expect(frames).toBeLessThan(60);
    expect(e.pos).toEqual(e.target);
  });

  it("the first frame of a new engine shows the dot at its target", () => {
    const e = new LaserEngine();
    e.target = { x: 300, y: 400 };
    expect(e.frame(5000, FHD)).toEqual({ x: 300, y: 400, opacity: 0 });
    expect(e.lastFrame).toBe(5000);
  });

  it("clamps the drawn place to the view it is given", () => {
    const e = new LaserEngine();
    e.down(1, 1, 0, 0, FHD);
    e.up(0);
    const f = e.frame(120, { w: 800, h: 600 });
    expect(f).toMatchObject({ x: 800, y: 600 });
    expect(e.pos).toEqual({ x: 1920, y: 1080 });
  });
});

describe("conditions and operations", () => {
  // Result condition and whether the target moved to (960, 270) / (50, 60) where an operation places the dot.
  type Op = (e: LaserEngine) => void;
  const ops: Record<string, Op> = {
    move: (e) => e.move(0.9, 0.9, 100, FHD),
    up: (e) => e.up(10),
    hold: (e) => e.hold(10),
    release: (e) => e.release(10),
    penDown: (e) => e.penDown(10),
    penTo: (e) => e.penTo(50, 60),
    clear: (e) => e.clear(10),
    "setKeep on": (e) => e.setKeep(true, 10),
    "setKeep off": (e) => e.setKeep(false, 10),
  };
  const rows: [string, Condition, boolean, Condition, "stays" | "moves" | "pen"][] = [
    ["move", "hidden", false, "hidden", "stays"],
    ["move", "active", false, "active", "moves"],
    ["move", "held", true, "held", "stays"],
    ["up", "hidden", false, "hidden", "stays"],
    ["up", "active", true, "held", "stays"],
    ["up", "active", false, "hidden", "stays"],
    ["up", "held", true, "held", "stays"],
    ["hold", "hidden", false, "held", "stays"],
    ["hold", "active", false, "held", "stays"],
    ["hold", "held", false, "held", "stays"],
    ["release", "hidden", false, "hidden", "stays"],
    ["release", "active", true, "held", "stays"],
    ["release", "active", false, "hidden", "stays"],
    ["release", "held", true, "held", "stays"],
    ["release", "held", false, "hidden", "stays"],
    ["penDown", "hidden", false, "active", "stays"],
    ["penDown", "active", false, "active", "stays"],
    ["penDown", "held", true, "active", "stays"],
    ["penTo", "hidden", false, "hidden", "stays"],
    ["penTo", "active", false, "active", "pen"],
    ["penTo", "held", false, "held", "stays"],
    ["clear", "hidden", false, "hidden", "stays"],
    ["clear", "active", true, "hidden", "stays"],
    ["clear", "held", true, "hidden", "stays"],
    ["setKeep on", "hidden", false, "hidden", "stays"],
    ["setKeep on", "active", false, "active", "stays"],
    ["setKeep on", "held", false, "held", "stays"],
    ["setKeep off", "hidden", true, "hidden", "stays"],
    ["setKeep off", "active", true, "active", "stays"],
    ["setKeep off", "held", true, "hidden", "stays"],
  ];
  it.each(rows)("%s from %s (keep %s) leaves it %s; the dot %s", (op, from, keep, to, place) => {
    const e = engineIn(from, keep);
    const before = e.opacityAt(10);
    ops[op]!(e);
    expect(condition(e)).toBe(to);
    if (op === "setKeep on") expect(e.keep).toBe(true);
    if (op === "setKeep off") expect(e.keep).toBe(false);
    if (place === "stays") expect(e.position).toEqual({ x: 100, y: 200 });
    if (place === "pen") {
      expect(e.position).toEqual({ x: 50, y: 60 });
      expect(e.pos).toEqual({ x: 50, y: 60 });
    }
    if (place === "moves") expect(e.position.x).toBeGreaterThan(100);
    // Whatever the operation, the opacity shown at that instant does not jump.
    expect(e.opacityAt(10)).toBeCloseTo(before, 12);
  });

  it("keep on with down, move, up: held at full opacity; the next down does not move it", () => {
    const e = new LaserEngine();
    e.setKeep(true, 0);
    e.down(0.5, 0.5, 0, 0, FHD);
    e.move(0.6, 0.5, 1000, FHD); // 0.1 units/s: gain 0.5, 96 px
    e.up(50);
    expect(condition(e)).toBe("held");
    expect(e.opacityAt(120)).toBe(1);
    const at = e.position;
    expect(at.x).toBeCloseTo(1056, 9);
    e.down(0.1, 0.9, 2000, 500, FHD);
    expect(e.position).toEqual(at);
    // The finger then moves it relatively from there.
    e.move(0.11, 0.9, 2100, FHD);
    expect(e.position.x).toBeCloseTo(1056 + 9.6, 9);
  });
});
