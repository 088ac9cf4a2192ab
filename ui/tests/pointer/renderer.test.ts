// The overlay's renderers and frame loop in real Chromium: canvas pixels are read back to show the
// dot's size, colour and opacity, the ink's shape and width, the stacking of slots and layers, the
// backing-store size at a fractional device pixel ratio, and that the frame loop stops by itself.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { bundleEntry, launchChromium, openOverlay } from "./browser";

type RGBA = [number, number, number, number];

let browser: Browser;
let script: string;

beforeAll(async () => {
  [browser, script] = await Promise.all([launchChromium(), bundleEntry("tests/pointer/harness.ts")]);
});

afterAll(async () => {
  await browser?.close();
});

async function overlayAt(width: number, height: number, deviceScaleFactor = 1): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor });
  const page = await openOverlay(context, script);
  return { context, page };
}

/** Pixels of one backing-store row of a canvas, from x0 for n pixels. */
async function row(page: Page, id: string, x0: number, y: number, n: number): Promise<RGBA[]> {
  const flat = await page.evaluate(([id, x0, y, n]) => window.overlayTest.readPixels(id, x0, y, n, 1), [id, x0, y, n] as const);
  return chunk(flat);
}

async function column(page: Page, id: string, x: number, y0: number, n: number): Promise<RGBA[]> {
  const flat = await page.evaluate(([id, x, y0, n]) => window.overlayTest.readPixels(id, x, y0, 1, n), [id, x, y0, n] as const);
  return chunk(flat);
}

function chunk(flat: number[]): RGBA[] {
  const out: RGBA[] = [];
  for (let i = 0; i < flat.length; i += 4) out.push([flat[i]!, flat[i + 1]!, flat[i + 2]!, flat[i + 3]!]);
  return out;
}

/** What the page shows at one place, both canvases composited, from a screenshot. */
async function screenPixel(page: Page, x: number, y: number): Promise<RGBA> {
  const shot = await page.screenshot({ omitBackground: true, type: "png", clip: { x, y, width: 1, height: 1 } });
  const png = shot.toString("base64");
  const flat = await page.evaluate((png) => window.overlayTest.decodePng(png, 0, 0, 1, 1), png);
  return chunk(flat)[0]!;
}

function expectRGBA(actual: RGBA, expected: RGBA, tol = 2): void {
  const off = actual.some((v, i) => Math.abs(v - expected[i]!) > tol);
  expect(off ? actual : expected, `pixel ${actual} vs ${expected}`).toEqual(expected);
}

/** Alpha 0..1 of the glow alone at distance d from a dot of core radius r, at full opacity. */
function glowAlpha(d: number, r: number): number {
  return Math.max(0, 0.55 * (1 - d / (2.4 * r)));
}

/**
 * Resizes the view and waits until both canvases have followed (a resize erases them) and the frames
 * the resize kicked have run: a late one would otherwise clear a dot a test draws right after.
 */
async function resizeView(page: Page, width: number, height: number): Promise<void> {
  await page.setViewportSize({ width, height });
  await page.waitForFunction(
    ([w, h]) =>
      !window.overlayTest.drawing.loop.running &&
      ["ink", "laser"].every((id) => {
        const c = window.overlayTest.canvas(id);
        return c.width === Math.round(w * window.devicePixelRatio) && c.height === Math.round(h * window.devicePixelRatio);
      }),
    [width, height] as const,
  );
}

/** Waits until the frame loop has stopped after at least one more frame than `framesBefore`. */
async function loopSettled(page: Page, framesBefore: number): Promise<void> {
  await page.waitForFunction((n) => !window.overlayTest.drawing.loop.running && window.overlayTest.stats.frames > n, framesBefore, {
    timeout: 20_000,
  });
}

async function frameCount(page: Page): Promise<number> {
  return page.evaluate(() => window.overlayTest.stats.frames);
}

describe("laser dots", () => {
  let context: BrowserContext;
  let page: Page;
  beforeAll(async () => {
    ({ context, page } = await overlayAt(1920, 1080));
  });
  afterAll(async () => {
    await context.close();
  });

  async function drawDot(x: number, y: number, opacity: number, color: string): Promise<void> {
    await page.evaluate(
      ([x, y, opacity, color]) => window.overlayTest.drawing.laser.drawMany([{ frame: { x, y, opacity }, color }]),
      [x, y, opacity, color] as const,
    );
  }

  // A 1080-pixel-high view: core radius 8.424, glow radius 20.2176, white centre radius 2.9484.
  it.each([1, 0.5])("at opacity %f every part of the dot carries that alpha", async (a) => {
    const r = 8.424;
    await drawDot(400.5, 300.5, a, "#0A84FF");
    const px = await row(page, "laser", 400, 300, 26);
    // White centre over the core (and the glow, hidden under an opaque core).
    if (a === 1) expectRGBA(px[0]!, [218, 237, 255, 255]);
    // Core: the colour itself, over the glow.
    for (const d of [4, 5, 6, 7]) {
      const alpha = 1 - (1 - a * glowAlpha(d, r)) * (1 - a);
      expectRGBA(px[d]!, [10, 132, 255, Math.round(255 * alpha)], 3);
    }
    // Glow alone, fading linearly to nothing at 2.4 radii.
    for (const d of [10, 12, 14, 16, 18]) {
      expect(Math.abs(px[d]![3] - 255 * a * glowAlpha(d, r)), `glow alpha at ${d}`).toBeLessThanOrEqual(4);
    }
    for (const d of [10, 12]) expect(px[d]!.slice(0, 3)).toEqual([10, 132, 255].map((v) => expect.closeTo(v, -1.2)));
    for (const d of [21, 22, 25]) expect(px[d]![3]).toBe(0);
  });

  it("takes its radius from the view height, at least 5 view pixels", async () => {
    await resizeView(page, 800, 600);
    await drawDot(200.5, 200.5, 1, "#FF3B30");
    const px = await row(page, "laser", 200, 200, 16);
    expectRGBA(px[4]!, [255, 59, 48, 255]);
    // Radius 5: at 6 only the glow (radius 12) remains.
    expect(Math.abs(px[6]![3] - 255 * glowAlpha(6, 5))).toBeLessThanOrEqual(4);
    expect(px[13]![3]).toBe(0);
    await resizeView(page, 1920, 1080);
  });

  it("an empty laser layer is cleared once, not again", async () => {
    const clears = await page.evaluate(() => {
      const T = window.overlayTest;
      const ctx = T.canvas("laser").getContext("2d")!;
      let n = 0;
      const clearRect = ctx.clearRect.bind(ctx);
      ctx.clearRect = (...args: Parameters<CanvasRenderingContext2D["clearRect"]>) => {
        n += 1;
        clearRect(...args);
      };
      const counts: number[] = [];
      const laser = T.drawing.laser;
      laser.drawMany([{ frame: { x: 100, y: 100, opacity: 1 }, color: "#FF3B30" }]);
      n = 0;
      laser.drawMany([{ frame: { x: 100, y: 100, opacity: 1 }, color: "#FF3B30" }]);
      counts.push(n);
      laser.drawMany([{ frame: { x: 100, y: 100, opacity: 0 }, color: "#FF3B30" }]);
      counts.push(n);
      laser.drawMany([{ frame: { x: 100, y: 100, opacity: 0 }, color: "#FF3B30" }]);
      laser.drawMany([]);
      counts.push(n);
      delete (ctx as Partial<CanvasRenderingContext2D>).clearRect;
      return counts;
    });
    expect(clears).toEqual([1, 2, 2]);
    const px = await row(page, "laser", 90, 100, 20);
    expect(px.every((p) => p[3] === 0)).toBe(true);
  });
});

describe("ink", () => {
  let context: BrowserContext;
  let page: Page;
  beforeAll(async () => {
    ({ context, page } = await overlayAt(1920, 1080));
  });
  afterAll(async () => {
    await context.close();
  });

  async function drawStrokes(strokes: { x: number; y: number }[][], color = "#30D158"): Promise<void> {
    await page.evaluate(([strokes, color]) => window.overlayTest.drawing.ink.drawLayers([{ strokes, color }]), [strokes, color] as const);
  }

  it.each([
    [1080, 5.4],
    [600, 3],
    [360, 2],
  ])("on a view %f pixels high the line is %f view pixels wide, round-capped, opaque", async (h, width) => {
    await resizeView(page, 1000, h);
    await drawStrokes([[{ x: 100, y: 150.5 }, { x: 300, y: 150.5 }]]);
    // Summed coverage across the line is its width.
    const col = await column(page, "ink", 200, 130, 40);
    const coverage = col.reduce((s, p) => s + p[3], 0) / 255;
    expect(coverage).toBeGreaterThan(width - 0.15);
    expect(coverage).toBeLessThan(width + 0.15);
    expectRGBA(col[20]!, [48, 209, 88, 255]);
    // A round cap reaches half the width past the end point (a butt cap would add nothing).
    const end = await row(page, "ink", 300, 150, 10);
    const cap = end.reduce((s, p) => s + p[3], 0) / 255;
    expect(cap).toBeGreaterThan(width / 2 - 0.25);
    expect(cap).toBeLessThan(width / 2 + 0.25);
  });

  it("draws quadratic curves through the midpoints, then a straight line to the last point", async () => {
    await resizeView(page, 1920, 1080);
    const a = { x: 100, y: 500 };
    const b = { x: 300, y: 300 };
    const c = { x: 500, y: 500 };
    await drawStrokes([[a, b, c]]);
    const at = async (x: number, y: number): Promise<number> => (await row(page, "ink", x, y, 1))[0]![3];
    // The curve from a with control b to the midpoint (400, 400): its half-way point is (275, 375).
    expect(await at(275, 375)).toBe(255);
    expect(await at(400, 400)).toBe(255);
    // Then straight on to c.
    expect(await at(450, 450)).toBe(255);
    expect(await at(499, 499)).toBe(255);
    // Neither the control point nor the straight segment a–b is on the path.
    expect(await at(300, 300)).toBe(0);
    expect(await at(200, 400)).toBe(0);
  });

  it("does not draw a stroke of 1 point", async () => {
    await drawStrokes([[{ x: 50, y: 50 }]]);
    const px = await row(page, "ink", 40, 50, 20);
    expect(px.every((p) => p[3] === 0)).toBe(true);
  });
});

describe("slots and layers through the frame loop", () => {
  let context: BrowserContext;
  let page: Page;
  beforeAll(async () => {
    ({ context, page } = await overlayAt(1920, 1080));
  });
  afterAll(async () => {
    await context.close();
  });

  /** Resets the registry, then gives each listed slot a held dot at (x, y) and the given strokes. */
  async function scene(slots: { slot: number; dot?: [number, number]; strokes?: [number, number][][] }[]): Promise<void> {
    const before = await frameCount(page);
    await page.evaluate((slots) => {
      const T = window.overlayTest;
      const now = performance.now();
      const screen = { w: window.innerWidth, h: window.innerHeight };
      T.slots.reset(now);
      for (const s of slots) {
        const e = T.slots.get(s.slot);
        for (const stroke of s.strokes ?? []) {
          e.ink.start({ x: stroke[0]![0], y: stroke[0]![1] });
          for (const [x, y] of stroke.slice(1)) e.ink.add({ x, y });
          e.ink.end();
        }
        if (s.dot !== undefined) {
          e.engine.setKeep(true, now);
          e.engine.down(s.dot[0] / screen.w, s.dot[1] / screen.h, 0, now, screen);
          e.engine.up(now);
        }
      }
      T.drawing.loop.kickFrames();
    }, slots);
    await loopSettled(page, before);
  }

  it("a higher slot's ink lies over a lower slot's, and every dot over all ink", async () => {
    await scene([
      { slot: 3, dot: [650.5, 600.5], strokes: [[[400, 300], [400, 900]]] },
      { slot: 1, dot: [400.5, 800.5], strokes: [[[100, 600], [700, 600]]] },
    ]);
    // Slot 3's green ink crosses over slot 1's red ink.
    expectRGBA(await screenPixel(page, 400, 600), [48, 209, 88, 255]);
    expectRGBA(await screenPixel(page, 200, 600), [255, 59, 48, 255]);
    // Slot 1's dot lies over slot 3's ink, slot 3's dot over slot 1's ink.
    expectRGBA(await screenPixel(page, 404, 800), [255, 59, 48, 255]);
    expectRGBA(await screenPixel(page, 654, 600), [48, 209, 88, 255]);
  });

  it("a higher slot's dot lies over a lower slot's", async () => {
    await scene([
      { slot: 1, dot: [1000.5, 300.5] },
      { slot: 3, dot: [1012.5, 300.5] },
    ]);
    // Six pixels from both centres: inside both cores.
    expectRGBA(await screenPixel(page, 1006, 300), [48, 209, 88, 255]);
  });

  it("after a kick with nothing moving the loop runs two frames and requests no more", async () => {
    await scene([{ slot: 2, dot: [500, 500] }]);
    const before = await page.evaluate(() => ({ ...window.overlayTest.stats }));
    await page.evaluate(() => window.overlayTest.drawing.loop.kickFrames());
    await loopSettled(page, before.frames);
    // Give a runaway loop every chance to show itself.
    await page.evaluate(() => window.overlayTest.frames(10));
    const after = await page.evaluate(() => ({ ...window.overlayTest.stats, running: window.overlayTest.drawing.loop.running }));
    expect(after.frames - before.frames).toBe(2);
    expect(after.requests - before.requests).toBe(2);
    expect(after.running).toBe(false);
  });

  it("a faded dot leaves an empty laser layer that later frames do not clear again", async () => {
    const before = await frameCount(page);
    await page.evaluate(() => {
      const T = window.overlayTest;
      const now = performance.now();
      T.slots.reset(now);
      const e = T.slots.get(1).engine;
      e.down(0.5, 0.5, 0, now - 100, { w: window.innerWidth, h: window.innerHeight });
      e.up(now);
      T.drawing.loop.kickFrames();
    });
    await loopSettled(page, before);
    expect((await row(page, "laser", 950, 540, 20)).every((p) => p[3] === 0)).toBe(true);
    const cleared = await page.evaluate(async () => {
      const T = window.overlayTest;
      const ctx = T.canvas("laser").getContext("2d")!;
      let n = 0;
      const clearRect = ctx.clearRect.bind(ctx);
      ctx.clearRect = (...args: Parameters<CanvasRenderingContext2D["clearRect"]>) => {
        n += 1;
        clearRect(...args);
      };
      T.drawing.loop.kickFrames();
      while (T.drawing.loop.running) await T.frames(1);
      delete (ctx as Partial<CanvasRenderingContext2D>).clearRect;
      return n;
    });
    expect(cleared).toBe(0);
  });

  it("a layer that holds nothing is hidden, so the browser has no empty full-view layer to composite", async () => {
    const shown = () =>
      page.evaluate(() => ["ink", "laser"].map((id) => window.overlayTest.canvas(id).style.visibility !== "hidden"));
    await scene([{ slot: 1, dot: [300, 300] }]);
    expect(await shown()).toEqual([false, true]);
    await scene([{ slot: 2, strokes: [[[100, 100], [600, 100]]] }]);
    expect(await shown()).toEqual([true, false]);
    await scene([{ slot: 2, dot: [300, 300], strokes: [[[100, 100], [600, 100]]] }]);
    expect(await shown()).toEqual([true, true]);
    expectRGBA(await screenPixel(page, 304, 300), [10, 132, 255, 255]);
    await scene([]);
    expect(await shown()).toEqual([false, false]);
  });

  it("after a resize both layers are redrawn on the next frames", async () => {
    await scene([{ slot: 1, dot: [300, 300], strokes: [[[100, 100], [600, 100]]] }]);
    const before = await frameCount(page);
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.waitForFunction(
      (n) => window.overlayTest.canvas("ink").width === 1280 && window.overlayTest.stats.frames > n && !window.overlayTest.drawing.loop.running,
      before,
    );
    // The resize erased both canvases; the ink (now 3.6 px wide) and the dot are back.
    const col = await column(page, "ink", 300, 90, 20);
    expect(col.reduce((s, p) => s + p[3], 0) / 255).toBeCloseTo(3.6, 0);
    expectRGBA((await row(page, "laser", 304, 300, 1))[0]!, [255, 59, 48, 255]);
  });
});

describe("device pixel ratio 1.5", () => {
  let context: BrowserContext;
  let page: Page;
  beforeAll(async () => {
    ({ context, page } = await overlayAt(1920, 1080, 1.5));
  });
  afterAll(async () => {
    await context.close();
  });

  it("backing stores are 2880 × 1620 while drawing stays in view pixels", async () => {
    const sizes = await page.evaluate(() =>
      ["ink", "laser"].map((id) => {
        const c = window.overlayTest.canvas(id);
        const rect = c.getBoundingClientRect();
        return [c.width, c.height, rect.width, rect.height];
      }),
    );
    expect(sizes).toEqual([
      [2880, 1620, 1920, 1080],
      [2880, 1620, 1920, 1080],
    ]);
    // A dot at view (1000.5, 500.5) is centred on backing pixel (1500.75, 750.75), its core 1.5 × 8.424 wide.
    await page.evaluate(() => window.overlayTest.drawing.laser.drawMany([{ frame: { x: 1000.5, y: 500.5, opacity: 1 }, color: "#FF3B30" }]));
    const px = await row(page, "laser", 1500, 750, 30);
    const lastOpaque = px.reduce((last, p, i) => (p[3] === 255 ? i : last), -1);
    expect(1500 + lastOpaque + 1 - 1500.75).toBeGreaterThan(12.636 - 1);
    expect(1500 + lastOpaque + 1 - 1500.75).toBeLessThan(12.636 + 1);
    expectRGBA(px[8]!, [255, 59, 48, 255]);
    // Ink 5.4 view pixels wide covers 8.1 device pixels.
    await page.evaluate(() => window.overlayTest.drawing.ink.draw([[{ x: 100, y: 1000 }, { x: 1800, y: 1000 }]]));
    const col = await column(page, "ink", 1500, 1480, 40);
    const coverage = col.reduce((s, p) => s + p[3], 0) / 255;
    expect(coverage).toBeGreaterThan(8.1 - 0.2);
    expect(coverage).toBeLessThan(8.1 + 0.2);
    // Drawing at the view's far corner reaches the backing store's far corner.
    await page.evaluate(() => window.overlayTest.drawing.ink.draw([[{ x: 1900, y: 1070 }, { x: 1920, y: 1080 }]]));
    expect((await row(page, "ink", 2877, 1617, 1))[0]![3]).toBeGreaterThan(0);
  });
});

// The renderers reuse bitmaps (finished strokes, the glow); the pictures must equal those of the
// plain algorithm: every stroke stroked anew, every glow filled with its gradient.
describe.each([1, 1.5])("same picture as the plain drawing at device pixel ratio %f", (dpr) => {
  let context: BrowserContext;
  let page: Page;
  beforeAll(async () => {
    ({ context, page } = await overlayAt(1000, 700, dpr));
  });
  afterAll(async () => {
    await context.close();
  });

  it("ink through strokes growing, ending, crossing, undone and cleared in three slots", async () => {
    const results = await page.evaluate(() => {
      const T = window.overlayTest;
      let seed = 7;
      const rand = (): number => {
        seed = (seed * 1664525 + 1013904223) >>> 0;
        return seed / 2 ** 32;
      };
      const heading = new Map<number, { x: number; y: number; a: number }>();
      const start = (slot: number, x: number, y: number): void => {
        heading.set(slot, { x, y, a: rand() * 6.28 });
        T.slots.get(slot).ink.start({ x, y });
      };
      const grow = (slot: number, n: number): void => {
        const h = heading.get(slot)!;
        for (let i = 0; i < n; i++) {
          h.a += (rand() - 0.5) * 0.8;
          h.x = Math.min(1000, Math.max(0, h.x + Math.cos(h.a) * (2 + rand() * 10)));
          h.y = Math.min(700, Math.max(0, h.y + Math.sin(h.a) * (2 + rand() * 10)));
          T.slots.get(slot).ink.add({ x: h.x, y: h.y });
        }
      };
      const ink = (slot: number) => T.slots.get(slot).ink;
      const steps: [string, () => void][] = [
        ["slot 1 opens a stroke", () => (start(1, 300, 300), grow(1, 30))],
        ["slot 1's open stroke grows", () => grow(1, 25)],
        ["slot 1 ends it, slot 3 opens one", () => (ink(1).end(), start(3, 320, 320), grow(3, 40))],
        ["slot 2 opens one between them", () => (start(2, 350, 280), grow(2, 40))],
        ["slot 3 ends, slot 2 grows", () => (ink(3).end(), grow(2, 30))],
        ["slot 1 draws a second stroke", () => (start(1, 500, 400), grow(1, 50), ink(1).end())],
        ["slot 1 undoes it while slot 2 draws", () => (ink(1).undo(), grow(2, 10))],
        ["slot 2 ends, slot 1 opens a 1-point stroke", () => (ink(2).end(), start(1, 100, 100))],
        ["slot 3 clears", () => ink(3).clear()],
        ["slot 1 grows and ends", () => (grow(1, 60), ink(1).end())],
        ["slot 1 undoes and draws another stroke within one frame", () => (ink(1).undo(), start(1, 600, 200), grow(1, 40), ink(1).end())],
        ["slot 3 draws again over everything", () => (start(3, 400, 350), grow(3, 80), ink(3).end())],
        ["slot 2 undoes its only stroke", () => ink(2).undo()],
        ["the registry is reset", () => T.slots.reset(0)],
      ];
      T.slots.reset(0);
      return steps.map(([what, step]) => {
        step();
        const layers = T.slots.all().map(([, e]) => ({ strokes: e.ink.strokes, color: e.color, open: e.ink.drawing }));
        T.drawing.ink.drawLayers(layers);
        return { what, ...T.compare("ink", T.plainInk(layers), 2) };
      });
    });
    for (const r of results) {
      expect(r, r.what).toMatchObject({ over: 0 });
    }
    // The scenario does draw: most steps have ink to compare.
    expect(results.filter((r) => r.inked > 500).length).toBeGreaterThanOrEqual(10);
  });

  it("dots at fractional places and opacities, overlapping", async () => {
    const r = await page.evaluate(() => {
      const T = window.overlayTest;
      const items = [1, 2, 3, 4, 5].map((s) => ({
        frame: { x: 100 + s * 37.3, y: 200 + s * 5.77, opacity: [1, 0.75, 0.5, 0.25, 0.05][s - 1]! },
        color: T.COLORS[s]!,
      }));
      T.drawing.laser.drawMany(items);
      return T.compare("laser", T.plainDots(items), 3);
    });
    expect(r.inked).toBeGreaterThan(1000);
    expect(r).toMatchObject({ over: 0 });
  });
});
