import { describe, expect, it } from "vitest";
import { SpotState, circleCut, darknessAt, sameLayer, spotRadius, spotlightLayer, type SpotInput } from "./spotlight";

const FHD = { w: 1920, h: 1080 };
const spot = (x: number, y: number, opacity = 1, r = 0.15): SpotInput => ({ x, y, opacity, r });

describe("spotRadius", () => {
  it.each([
    // r, screen, radius in view pixels
    [0.15, FHD, 162],
    [0.15, { w: 1080, h: 1920 }, 162], // the shorter side, whichever it is
    [0.05, FHD, 54],
    [0.5, { w: 800, h: 600 }, 300],
    [0.01, FHD, 54], // brought up to the smallest radius
    [0.9, FHD, 540], // and down to the largest
  ])("r %f on %o gives %f", (r, screen, px) => {
    expect(spotRadius(r, screen)).toBeCloseTo(px, 9);
  });
});

describe("spotlightLayer", () => {
  it("gives nothing when no dot shows", () => {
    expect(spotlightLayer([], FHD)).toBeUndefined();
    expect(spotlightLayer([spot(100, 100, 0), spot(200, 200, 0)], FHD)).toBeUndefined();
  });

  it("a dot at full opacity: 70 % darkness, a circle at the dot with a soft edge centred on the radius", () => {
    const layer = spotlightLayer([spot(960, 540)], FHD)!;
    expect(layer.darkness).toBeCloseTo(0.7, 12);
    expect(layer.circles).toHaveLength(1);
    const c = layer.circles[0]!;
    expect(c).toMatchObject({ x: 960, y: 540, depth: 1 });
    expect(c.radius).toBeCloseTo(162, 9);
    expect(c.inner).toBeCloseTo(145.8, 9);
    expect(c.outer).toBeCloseTo(178.2, 9);
    // Clear inside, half dark on the radius, fully dark past the edge; the same in every direction.
    expect(darknessAt(layer, 960, 540)).toBe(0);
    expect(darknessAt(layer, 960 + 145, 540)).toBe(0);
    expect(darknessAt(layer, 960, 540 - 162)).toBeCloseTo(0.35, 9);
    expect(darknessAt(layer, 960 + 170, 540)).toBeGreaterThan(0.35);
    expect(darknessAt(layer, 960 + 170, 540)).toBeLessThan(0.7);
    expect(darknessAt(layer, 960 - 179, 540)).toBeCloseTo(0.7, 12);
    expect(darknessAt(layer, 0, 0)).toBeCloseTo(0.7, 12);
  });

  it("keeps circle centres on the screen", () => {
    const layer = spotlightLayer([spot(-40, 2000), spot(5000, 540)], FHD)!;
    expect(layer.circles.map((c) => [c.x, c.y])).toEqual([
      [0, 1080],
      [1920, 540],
    ]);
    // A circle in the corner clears the corner.
    expect(darknessAt(layer, 0, 1079)).toBe(0);
  });

  it("gives several phones one layer with a circle each, in order, each with its own radius", () => {
    const layer = spotlightLayer([spot(400, 300, 1, 0.1), spot(1500, 800, 1, 0.3)], FHD)!;
    expect(layer.circles.map((c) => [c.x, c.y, Math.round(c.radius)])).toEqual([
      [400, 300, 108],
      [1500, 800, 324],
    ]);
    expect(darknessAt(layer, 400, 300)).toBe(0);
    expect(darknessAt(layer, 1500, 800)).toBe(0);
    expect(darknessAt(layer, 960, 540)).toBeCloseTo(0.7, 12);
    // Overlapping edges cut the darkness twice: darker than neither alone.
    const overlap = spotlightLayer([spot(900, 540), spot(1224, 540)], FHD)!;
    const alone = spotlightLayer([spot(900, 540)], FHD)!;
    expect(darknessAt(overlap, 1062, 540)).toBeLessThan(darknessAt(alone, 1062, 540));
    expect(darknessAt(overlap, 1062, 540)).toBeCloseTo(0.7 * 0.5 * 0.5, 9);
  });

  it("fades with the dots: darkness follows the brightest dot, a dimmer dot's circle is cut less deep", () => {
    const both = spotlightLayer([spot(400, 300, 0.5), spot(1500, 800, 0.5)], FHD)!;
    expect(both.darkness).toBeCloseTo(0.35, 12);
    expect(both.circles.map((c) => c.depth)).toEqual([1, 1]);
    expect(darknessAt(both, 400, 300)).toBe(0);

    const one = spotlightLayer([spot(400, 300, 1), spot(1500, 800, 0.25), spot(50, 50, 0)], FHD)!;
    expect(one.darkness).toBeCloseTo(0.7, 12);
    expect(one.circles.map((c) => c.depth)).toEqual([1, 0.25]);
    expect(darknessAt(one, 1500, 800)).toBeCloseTo(0.7 * 0.75, 12);
  });

  it("circleCut falls linearly across the edge", () => {
    const c = spotlightLayer([spot(0, 0, 1, 0.1)], { w: 1000, h: 1000 })!.circles[0]!; // radius 100, edge 90..110
    expect([0, 90, 95, 100, 105, 110, 200].map((d) => circleCut(c, d, 0))).toEqual([1, 1, 0.75, 0.5, 0.25, 0, 0].map((v) => expect.closeTo(v, 9)));
  });

  it("sameLayer tells equal pictures from different ones", () => {
    const a = spotlightLayer([spot(10, 10)], FHD);
    expect(sameLayer(a, spotlightLayer([spot(10, 10)], FHD))).toBe(true);
    expect(sameLayer(a, spotlightLayer([spot(10, 11)], FHD))).toBe(false);
    expect(sameLayer(a, spotlightLayer([spot(10, 10, 0.9)], FHD))).toBe(false);
    expect(sameLayer(a, spotlightLayer([spot(10, 10, 1, 0.2)], FHD))).toBe(false);
    expect(sameLayer(a, spotlightLayer([spot(10, 10), spot(10, 10)], FHD))).toBe(false);
    expect(sameLayer(a, undefined)).toBe(false);
    expect(sameLayer(undefined, undefined)).toBe(true);
  });
});

describe("SpotState", () => {
  it("shows while on and not held back; a hide lasts until the next touch; the setting survives it", () => {
    const s = new SpotState();
    expect([s.on, s.r, s.shown]).toEqual([false, 0.15, false]);
    s.set(true, 0.3);
    expect([s.on, s.r, s.shown]).toEqual([true, 0.3, true]);
    s.hide();
    expect(s.shown).toBe(false);
    s.set(true, 0.2); // a size change alone does not bring it back
    expect(s.shown).toBe(false);
    s.touched();
    expect([s.r, s.shown]).toEqual([0.2, true]);
    s.set(false);
    expect([s.on, s.r, s.shown]).toEqual([false, 0.2, false]);
    s.set(true, 2);
    expect(s.r).toBe(0.5);
    s.set(true, Number.NaN);
    expect(s.r).toBe(0.5);
  });
});
