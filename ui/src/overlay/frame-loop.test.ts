import { describe, expect, it } from "vitest";
import { FrameLoop } from "./frame-loop";
import { PointerSlots } from "./pointer-slots";
import type { InkLayer, LaserItem } from "./renderer";
import type { SpotLayer } from "./spotlight";

const FHD = { w: 1920, h: 1080 };

/** A loop over real slots with recording renderers and a hand-driven animation-frame queue. */
function rig() {
  const slots = new PointerSlots((s) => `#00000${s}`);
  const queue: ((now: number) => void)[] = [];
  const laserCalls: LaserItem[][] = [];
  const inkCalls: InkLayer[][] = [];
  const spotCalls: (SpotLayer | undefined)[] = [];
  const loop = new FrameLoop({
    requestFrame: (cb) => queue.push(cb),
    slots,
    laser: { drawMany: (items) => laserCalls.push([...items]) },
    ink: { drawLayers: (layers) => inkCalls.push([...layers]) },
    spot: { drawLayer: (layer) => spotCalls.push(layer) },
    screenSize: () => FHD,
  });
  /** Runs queued frames 1000/60 ms apart from `t0` until none is requested; returns how many ran. */
  const runFrames = (t0: number, limit = 1000): number => {
    let n = 0;
    while (queue.length > 0 && n < limit) {
      if (queue.length > 1) throw new Error("two frame requests pending");
      queue.shift()!(t0 + (n * 1000) / 60);
      n += 1;
    }
    return n;
  };
  return { slots, loop, queue, laserCalls, inkCalls, spotCalls, runFrames };
}

describe("FrameLoop", () => {
  it("a kick with nothing moving runs two frames and requests no more", () => {
    const r = rig();
    r.slots.get(1);
    r.loop.kickFrames();
    expect(r.loop.running).toBe(true);
    expect(r.runFrames(0)).toBe(2);
    expect(r.loop.running).toBe(false);
  });

  it("a held dot at full opacity and at rest: two frames after a kick", () => {
    const r = rig();
    const e = r.slots.get(1).engine;
    e.setKeep(true, 0);
    e.down(0.5, 0.5, 0, 0, FHD);
    e.up(10);
    r.loop.kickFrames();
    const n = r.runFrames(0);
    expect(n).toBeGreaterThan(2); // the fade-in runs first
    r.loop.kickFrames();
    expect(r.runFrames(1000)).toBe(2);
    expect(r.laserCalls.at(-1)![0]!.frame).toEqual({ x: 960, y: 540, opacity: 1 });
  });

  it("keeps running while a finger is down, and until the fade-out has ended after the up", () => {
    const r = rig();
    const e = r.slots.get(1).engine;
    e.down(0.5, 0.5, 0, 0, FHD);
    r.loop.kickFrames();
    expect(r.runFrames(0, 100)).toBe(100);
    e.up(2000);
    r.loop.kickFrames();
    const n = r.runFrames(2000);
    // The frame after the fade-out ends differs once (opacity reaches 0), the next confirms it.
    const lastTwo = r.laserCalls.slice(-2).map((c) => c[0]!.frame.opacity);
    expect(lastTwo).toEqual([0, 0]);
    expect(n).toBeLessThan(30);
  });

  it("never starts a second loop beside a running one", () => {
    const r = rig();
    r.loop.kickFrames();
    r.loop.kickFrames();
    expect(r.queue).toHaveLength(1);
  });

  it("redraws the ink only when the ink version changes, and once per frame however many points arrived", () => {
    const r = rig();
    const ink = r.slots.get(1).ink;
    r.loop.kickFrames();
    r.runFrames(0);
    expect(r.inkCalls).toHaveLength(1); // the first frame draws the (empty) ink once
    r.loop.kickFrames();
    r.runFrames(100);
    expect(r.inkCalls).toHaveLength(1);
    ink.start({ x: 0, y: 0 });
    for (let i = 1; i <= 50; i++) ink.add({ x: i, y: 0 });
    r.loop.kickFrames();
    r.runFrames(200);
    expect(r.inkCalls).toHaveLength(2);
    expect(r.inkCalls[1]![0]!.strokes[0]).toHaveLength(51);
  });

  it("after a resize redraws the ink even though no stroke changed", () => {
    const r = rig();
    r.slots.get(1);
    r.loop.kickFrames();
    r.runFrames(0);
    r.loop.handleResize();
    r.runFrames(100);
    expect(r.inkCalls).toHaveLength(2);
  });

  it("draws dots and ink layers in slot order with their colours", () => {
    const r = rig();
    r.slots.get(3);
    r.slots.get(1);
    r.loop.kickFrames();
    r.runFrames(0);
    expect(r.laserCalls[0]!.map((i) => i.color)).toEqual(["#000001", "#000003"]);
    expect(r.inkCalls[0]!.map((l) => l.color)).toEqual(["#000001", "#000003"]);
    expect(r.inkCalls[0]![1]!.strokes).toBe(r.slots.get(3).ink.strokes);
  });

  it("after a registry reset draws empty layers", () => {
    const r = rig();
    r.slots.get(1).ink.start({ x: 0, y: 0 });
    r.slots.get(1).engine.hold(0);
    r.loop.kickFrames();
    r.runFrames(0);
    r.slots.reset(500);
    r.loop.kickFrames();
    r.runFrames(500);
    expect(r.laserCalls.at(-1)).toEqual([]);
    expect(r.inkCalls.at(-1)).toEqual([]);
  });
});

describe("FrameLoop with the spotlight", () => {
  it("draws no darkening while no phone has the spotlight on, whatever else is drawn", () => {
    const r = rig();
    const e = r.slots.get(1).engine;
    e.down(0.5, 0.5, 0, 0, FHD);
    r.slots.get(2).ink.start({ x: 0, y: 0 });
    r.slots.get(2).ink.add({ x: 50, y: 0 });
    r.loop.kickFrames();
    r.runFrames(0, 20);
    expect(r.spotCalls.length).toBeGreaterThan(0);
    expect(r.spotCalls.every((l) => l === undefined)).toBe(true);
  });

  it("puts one circle per spotlighted, shown dot on the dot as drawn, in slot order, under one darkness", () => {
    const r = rig();
    const a = r.slots.get(3);
    const b = r.slots.get(1);
    const c = r.slots.get(2); // spotlight on, but its dot is hidden: no circle
    a.spot.set(true, 0.1);
    b.spot.set(true, 0.2);
    c.spot.set(true, 0.2);
    a.engine.down(0.25, 0.5, 0, 0, FHD);
    b.engine.down(0.75, 0.5, 0, 0, FHD);
    r.loop.kickFrames();
    r.runFrames(0, 10); // past the fade-in
    b.engine.move(0.85, 0.5, 100, FHD); // the target jumps; the drawn dot glides after it
    r.runFrames(200, 1);
    const dots = r.laserCalls.at(-1)!;
    const layer = r.spotCalls.at(-1)!;
    expect(layer.darkness).toBeCloseTo(0.7, 9);
    expect(layer.circles.map((k) => [k.x, k.y, k.radius])).toEqual([
      [dots[0]!.frame.x, dots[0]!.frame.y, 216],
      [dots[2]!.frame.x, dots[2]!.frame.y, 108],
    ]);
    expect(dots[0]!.frame.x).toBeGreaterThan(1440);
    expect(dots[0]!.frame.x).toBeLessThan(b.engine.position.x);
  });

  it("takes the darkening away on the next frame once hidden or switched off, and back after a touch", () => {
    const r = rig();
    const e = r.slots.get(1);
    e.spot.set(true, 0.15);
    e.engine.setKeep(true, 0);
    e.engine.down(0.5, 0.5, 0, 0, FHD);
    e.engine.up(10);
    r.loop.kickFrames();
    r.runFrames(0);
    expect(r.spotCalls.at(-1)).toBeDefined();
    e.spot.hide();
    r.loop.kickFrames();
    expect(r.runFrames(1000)).toBe(2);
    expect(r.spotCalls.slice(-2)).toEqual([undefined, undefined]);
    e.spot.touched();
    r.loop.kickFrames();
    r.runFrames(2000);
    expect(r.spotCalls.at(-1)?.circles).toHaveLength(1);
    e.spot.set(false);
    r.loop.kickFrames();
    r.runFrames(3000);
    expect(r.spotCalls.at(-1)).toBeUndefined();
    // The dot itself stays held throughout.
    expect(r.laserCalls.at(-1)![0]!.frame.opacity).toBe(1);
  });

  it("a radius change alone keeps the loop drawing until the new size is shown", () => {
    const r = rig();
    const e = r.slots.get(1);
    e.spot.set(true, 0.15);
    e.engine.hold(0);
    r.loop.kickFrames();
    r.runFrames(0);
    e.spot.set(true, 0.3);
    r.loop.kickFrames();
    r.runFrames(1000);
    expect(r.spotCalls.at(-1)!.circles[0]!.radius).toBeCloseTo(324, 9);
  });
});
