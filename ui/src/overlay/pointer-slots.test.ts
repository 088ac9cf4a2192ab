import { describe, expect, it } from "vitest";
import { PointerSlots } from "./pointer-slots";

const FHD = { w: 1920, h: 1080 };
const COLORS: Record<number, string> = { 1: "#FF3B30", 2: "#0A84FF", 3: "#30D158", 4: "#FF9F0A", 5: "#BF5AF2" };
const colorFor = (slot: number): string => COLORS[slot] ?? "#000000";

/** Adds `n` finished strokes of 2 points to a slot's ink. */
function addStrokes(slots: PointerSlots, slot: number, n: number): void {
  const ink = slots.get(slot).ink;
  for (let i = 0; i < n; i++) {
    ink.start({ x: 0, y: i });
    ink.add({ x: 10, y: i });
    ink.end();
  }
}

/** Drives a slot's gesture through a laser touch and a tap: `waitDrag` until local upNow + 950. */
function tapAndWait(slots: PointerSlots, slot: number, upNow: number): void {
  const g = slots.get(slot).gesture;
  g.down(0.5, 0.5, 0, upNow - 300, FHD);
  g.up(100, upNow - 200);
  g.down(0.5, 0.5, 200, upNow - 100, FHD);
  g.up(300, upNow);
  expect(g.state).toBe("waitDrag");
}

describe("PointerSlots", () => {
  it("creates an entry on first use and returns the same one after", () => {
    const slots = new PointerSlots(colorFor);
    const e = slots.get(2);
    expect(e.color).toBe("#0A84FF");
    expect(e.gesture.laser).toBe(e.engine);
    expect(e.gesture.ink).toBe(e.ink);
    expect(e.gesture.state).toBe("idle");
    expect(slots.get(2)).toBe(e);
  });

  it("walks slots in ascending order whatever order they were created in", () => {
    const slots = new PointerSlots(colorFor);
    for (const s of [4, 1, 5, 3]) slots.get(s);
    expect(slots.all().map(([s]) => s)).toEqual([1, 3, 4, 5]);
    expect(slots.all().map(([, e]) => e.color)).toEqual(["#FF3B30", "#30D158", "#FF9F0A", "#BF5AF2"]);
  });

  it("an entry created while keep is on holds its dot after the first down and up", () => {
    const slots = new PointerSlots(colorFor);
    slots.setKeep(true, 0);
    const e = slots.get(3);
    e.gesture.down(0.5, 0.5, 0, 10, FHD);
    e.gesture.up(50, 60);
    expect(e.engine.held).toBe(true);
  });

  it("setKeep applies to every engine; switching it off fades held dots", () => {
    const slots = new PointerSlots(colorFor);
    for (const s of [1, 2]) {
      slots.get(s).engine.setKeep(true, 0);
      slots.get(s).engine.hold(0);
    }
    slots.setKeep(false, 500);
    for (const [, e] of slots.all()) {
      expect(e.engine.keep).toBe(false);
      expect(e.engine.held).toBe(false);
      expect(e.engine.opacityAt(750)).toBe(0);
    }
  });

  it("clearAll fades every shown dot, held ones too; clearAllInk ends strokes and removes all ink", () => {
    const slots = new PointerSlots(colorFor);
    slots.setKeep(true, 0);
    slots.get(1).engine.hold(0);
    slots.get(2).engine.down(0.5, 0.5, 0, 0, FHD);
    addStrokes(slots, 1, 2);
    addStrokes(slots, 2, 1);
    slots.get(2).ink.start({ x: 5, y: 5 });
    slots.clearAll(1000);
    slots.clearAllInk(1000);
    for (const [, e] of slots.all()) {
      expect(e.engine.isActive || e.engine.held).toBe(false);
      expect(e.engine.opacityAt(1250)).toBe(0);
      expect(e.ink.strokes).toHaveLength(0);
      expect(e.ink.drawing).toBe(false);
    }
    expect(slots.keep).toBe(true);
  });

  it("nextDeadline is the earliest waiting gesture; tick offers the time to every slot", () => {
    const slots = new PointerSlots(colorFor);
    expect(slots.nextDeadline).toBeUndefined();
    tapAndWait(slots, 2, 4050); // until 5000
    const g4 = slots.get(4).gesture;
    g4.down(0.5, 0.5, 0, 4000, FHD);
    g4.up(100, 4100);
    g4.down(0.5, 0.5, 200, 4250, FHD); // tapDown until 4800
    slots.get(1).gesture.down(0.5, 0.5, 0, 4000, FHD); // laser: no deadline
    expect(slots.nextDeadline).toBe(4800);
    slots.tick(4800);
    expect(g4.state).toBe("laser");
    expect(slots.get(2).gesture.state).toBe("waitDrag");
    expect(slots.nextDeadline).toBe(5000);
    slots.tick(5000);
    expect(slots.nextDeadline).toBeUndefined();
  });

  it("inkVersion weighs each slot's version by its slot number and adds one weight per reset", () => {
    const slots = new PointerSlots(colorFor);
    slots.reset(0);
    slots.reset(0);
    addStrokes(slots, 1, 1); // start, add: version 2
    slots.get(1).ink.start({ x: 0, y: 0 }); // version 3
    addStrokes(slots, 3, 2); // version 4
    expect(slots.get(1).ink.version).toBe(3);
    expect(slots.get(3).ink.version).toBe(4);
    expect(slots.inkVersion).toBe(2000021);
  });

  it("reset drops every entry but keeps the keep setting", () => {
    const slots = new PointerSlots(colorFor);
    slots.setKeep(true, 0);
    const old = slots.get(1);
    old.gesture.down(0.5, 0.5, 0, 0, FHD);
    expect(slots.isActive).toBe(true);
    slots.reset(100);
    expect(slots.all()).toEqual([]);
    expect(slots.epoch).toBe(1);
    expect(slots.inkVersion).toBe(1000003);
    expect(slots.isActive).toBe(false);
    expect(slots.keep).toBe(true);
    const fresh = slots.get(1);
    expect(fresh).not.toBe(old);
    expect(fresh.engine.keep).toBe(true);
    expect(fresh.ink.strokes).toHaveLength(0);
  });

  it("isActive reports any active engine", () => {
    const slots = new PointerSlots(colorFor);
    slots.get(1);
    slots.get(5).engine.down(0.1, 0.1, 0, 0, FHD);
    expect(slots.isActive).toBe(true);
    slots.get(5).engine.up(10);
    expect(slots.isActive).toBe(false);
  });
});
