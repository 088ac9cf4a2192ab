import { describe, expect, it } from "vitest";
import { FrameLoop } from "./frame-loop";
import { PointerSlots } from "./pointer-slots";
import type { InkLayer, LaserItem } from "./renderer";

const FHD = { w: 1920, h: 1080 };

/** A loop over real slots with recording renderers and a hand-driven animation-frame queue. */
function rig() {
  const slots = new PointerSlots((s) => `#00000${s}`);
  const queue: ((now: number) => void)[] = [];
  const laserCalls: LaserItem[][] = [];
  const inkCalls: InkLayer[][] = [];
  const loop = new FrameLoop({
    requestFrame: (cb) => queue.push(cb),
    slots,
    laser: { drawMany: (items) => laserCalls.push([...items]) },
    ink: { drawLayers: (layers) => inkCalls.push([...layers]) },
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
  return { slots, loop, queue, laserCalls, inkCalls, runFrames };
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
