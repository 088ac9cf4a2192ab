import { describe, expect, it } from "vitest";
import { InkStrokes } from "./ink-strokes";

/** A list with `done` finished strokes of 2 points each. */
function withStrokes(done: number): InkStrokes {
  const ink = new InkStrokes();
  for (let i = 0; i < done; i++) {
    ink.start({ x: i, y: 0 });
    ink.add({ x: i, y: 10 });
    ink.end();
  }
  return ink;
}

describe("InkStrokes", () => {
  it("start then end with no add: the one-point stroke goes, version +2, count unchanged", () => {
    const ink = withStrokes(1);
    const v = ink.version;
    ink.start({ x: 5, y: 5 });
    expect(ink.drawing).toBe(true);
    ink.end();
    expect(ink.drawing).toBe(false);
    expect(ink.version).toBe(v + 2);
    expect(ink.count).toBe(1);
    expect(ink.strokes).toHaveLength(1);
  });

  it.each([
    [0.4, false],
    [0.49, false],
    [0.5, true],
    [3, true],
  ])("add of a point %f px from the last: appended %s", (d, appended) => {
    const ink = new InkStrokes();
    ink.start({ x: 10, y: 10 });
    const v = ink.version;
    // Along a diagonal, so the Euclidean distance is what counts.
    ink.add({ x: 10 + d * 0.6, y: 10 + d * 0.8 });
    expect(ink.version).toBe(appended ? v + 1 : v);
    expect(ink.strokes[0]).toHaveLength(appended ? 2 : 1);
  });

  it("add with no open stroke is ignored", () => {
    const ink = new InkStrokes();
    ink.add({ x: 1, y: 1 });
    expect(ink.strokes).toHaveLength(0);
    const two = withStrokes(1);
    two.add({ x: 50, y: 50 });
    expect(two.strokes[0]).toHaveLength(2);
    expect(two.version).toBe(2);
  });

  it("counts only strokes of 2 points or more", () => {
    const ink = withStrokes(2);
    ink.start({ x: 0, y: 0 });
    expect(ink.count).toBe(2);
    ink.add({ x: 5, y: 0 });
    expect(ink.count).toBe(3);
  });

  it("closing a stroke of 2 points keeps it and the version", () => {
    const ink = new InkStrokes();
    ink.start({ x: 0, y: 0 });
    ink.add({ x: 5, y: 0 });
    const v = ink.version;
    ink.end();
    expect(ink.version).toBe(v);
    expect(ink.count).toBe(1);
  });

  it("start ends the open stroke first", () => {
    const ink = new InkStrokes();
    ink.start({ x: 0, y: 0 });
    ink.start({ x: 9, y: 9 }); // the 1-point stroke before it is discarded
    ink.add({ x: 20, y: 9 });
    expect(ink.strokes).toEqual([[{ x: 9, y: 9 }, { x: 20, y: 9 }]]);
  });

  it("copies points in", () => {
    const ink = new InkStrokes();
    const p = { x: 1, y: 2 };
    ink.start(p);
    p.x = 100;
    ink.add(p);
    p.y = 200;
    expect(ink.strokes[0]).toEqual([{ x: 1, y: 2 }, { x: 100, y: 2 }]);
  });

  describe.each(["undo", "clear"] as const)("%s", (op) => {
    it("on an empty list: false, version unchanged", () => {
      const ink = new InkStrokes();
      expect(ink[op]()).toBe(false);
      expect(ink.version).toBe(0);
    });

    it("with finished strokes: true, version +1", () => {
      const ink = withStrokes(3);
      const v = ink.version;
      expect(ink[op]()).toBe(true);
      expect(ink.version).toBe(v + 1);
      expect(ink.count).toBe(op === "undo" ? 2 : 0);
    });

    it("when the only stroke is an open one of 1 point: it goes (+1), result false", () => {
      const ink = new InkStrokes();
      ink.start({ x: 0, y: 0 });
      const v = ink.version;
      expect(ink[op]()).toBe(false);
      expect(ink.version).toBe(v + 1);
      expect(ink.strokes).toHaveLength(0);
    });

    it("with an open stroke of 1 point after others: that point and then more go, +2", () => {
      const ink = withStrokes(2);
      ink.start({ x: 0, y: 0 });
      const v = ink.version;
      expect(ink[op]()).toBe(true);
      expect(ink.version).toBe(v + 2);
      expect(ink.strokes).toHaveLength(op === "undo" ? 1 : 0);
      expect(ink.drawing).toBe(false);
    });
  });

  it("the version never decreases over a mixed run", () => {
    const ink = new InkStrokes();
    let v = ink.version;
    const steps: ((i: number) => void)[] = [
      (i) => ink.start({ x: i, y: i }),
      (i) => ink.add({ x: i * 3, y: 0 }),
      () => ink.end(),
      () => ink.undo(),
      () => ink.clear(),
    ];
    for (let i = 0; i < 200; i++) {
      steps[(i * 7) % 5]!(i);
      expect(ink.version).toBeGreaterThanOrEqual(v);
      v = ink.version;
      // Only the open stroke may hold fewer than 2 points.
      ink.strokes.forEach((s, j) => {
        if (s.length < 2) expect(ink.drawing && j === ink.strokes.length - 1).toBe(true);
      });
    }
  });
});
