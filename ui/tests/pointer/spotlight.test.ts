// The spotlight's darkening in real Chromium, through the page's frame loop: its pixels against the
// geometry, the dots and ink drawn above it, and that nothing at all is drawn while no phone has the
// spotlight on.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { bundleEntry, launchChromium, openOverlay } from "./browser";
import { darknessAt, spotlightLayer } from "../../src/overlay/spotlight";

type RGBA = [number, number, number, number];

interface SlotScene {
  slot: number;
  dot?: [number, number];
  strokes?: [number, number][][];
  /** The spotlight's radius fraction when on. */
  spot?: number;
}

let browser: Browser;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  let script: string;
  [browser, script] = await Promise.all([launchChromium(), bundleEntry("tests/pointer/harness.ts")]);
  context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  page = await openOverlay(context, script);
});

afterAll(async () => {
  await browser?.close();
});

/** Resets the registry, then gives each listed slot a held dot, strokes and its spotlight; waits until the loop stops. */
async function scene(slots: SlotScene[]): Promise<void> {
  const before = await page.evaluate(() => window.overlayTest.stats.frames);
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
      if (s.spot !== undefined) e.spot.set(true, s.spot);
      if (s.dot !== undefined) {
        e.engine.setKeep(true, now);
        // Already faded in, so the loop settles on the full picture.
        e.engine.down(s.dot[0] / screen.w, s.dot[1] / screen.h, 0, now - 1000, screen);
        e.engine.up(now);
      }
    }
    T.drawing.loop.kickFrames();
  }, slots);
  await settled(before);
}

async function settled(framesBefore: number): Promise<void> {
  await page.waitForFunction((n) => !window.overlayTest.drawing.loop.running && window.overlayTest.stats.frames > n, framesBefore, {
    timeout: 20_000,
  });
}

async function spotPixel(x: number, y: number): Promise<RGBA> {
  const p = await page.evaluate(([x, y]) => window.overlayTest.readPixels("spot", x, y, 1, 1), [x, y] as const);
  return p as RGBA;
}

/** What the page shows at one place, all canvases composited over nothing, from a screenshot. */
async function screenPixel(x: number, y: number): Promise<RGBA> {
  const shot = await page.screenshot({ omitBackground: true, type: "png", clip: { x, y, width: 1, height: 1 } });
  const flat = await page.evaluate((png) => window.overlayTest.decodePng(png, 0, 0, 1, 1), shot.toString("base64"));
  return flat as RGBA;
}

function near(actual: RGBA, expected: RGBA, tol = 2): void {
  const off = actual.some((v, i) => Math.abs(v - expected[i]!) > tol);
  expect(off ? actual : expected, `pixel ${actual} vs ${expected}`).toEqual(expected);
}

const spotShown = () => page.evaluate(() => window.overlayTest.canvas("spot").style.visibility !== "hidden");

describe("the spotlight layer", () => {
  it("is never touched while no phone has the spotlight on", async () => {
    const calls = await page.evaluate(() => {
      const ctx = window.overlayTest.canvas("spot").getContext("2d")!;
      const w = window as unknown as { spotCalls: string[] };
      w.spotCalls = [];
      for (const name of ["clearRect", "fillRect", "fill", "stroke", "drawImage", "putImageData", "arc", "createRadialGradient"] as const) {
        const original = (ctx[name] as (...a: unknown[]) => unknown).bind(ctx);
        (ctx as unknown as Record<string, unknown>)[name] = (...args: unknown[]) => {
          w.spotCalls.push(name);
          return original(...args);
        };
      }
      return w.spotCalls.length;
    });
    expect(calls).toBe(0);
    await scene([
      { slot: 1, dot: [300, 300], strokes: [[[100, 600], [700, 600]]] },
      { slot: 4, dot: [900, 500] },
    ]);
    const moved = await page.evaluate(() => window.overlayTest.stats.frames);
    // A finger moving for a while.
    await page.evaluate(async () => {
      const T = window.overlayTest;
      const screen = { w: window.innerWidth, h: window.innerHeight };
      const e = T.slots.get(1).engine;
      e.down(0.2, 0.2, 0, performance.now(), screen);
      for (let i = 1; i <= 20; i++) {
        e.move(0.2 + i * 0.01, 0.2, i * 16, screen);
        T.drawing.loop.kickFrames();
        await T.frames(1);
      }
      e.up(performance.now());
    });
    await settled(moved);
    expect(await page.evaluate(() => (window as unknown as { spotCalls: string[] }).spotCalls)).toEqual([]);
    expect(await spotShown()).toBe(false);
    // Away from the dots and the ink the page shows nothing at all.
    near(await screenPixel(1500, 900), [0, 0, 0, 0], 0);
    near(await screenPixel(400, 600), [255, 59, 48, 255]);
  });

  it("darkens the screen but for a soft-edged clear circle at each spotlighted dot, below the ink and the dots", async () => {
    const dots: [number, number][] = [
      [500.5, 400.5],
      [1400.5, 700.5],
    ];
    await scene([
      { slot: 1, dot: dots[0], spot: 0.15, strokes: [[[100, 1000], [1800, 1000]]] },
      { slot: 2, dot: dots[1], spot: 0.1 },
      { slot: 3, dot: [1700, 200] }, // no spotlight: its dot shows, but has no circle
    ]);
    expect(await spotShown()).toBe(true);
    const layer = spotlightLayer(
      [
        { x: dots[0]![0], y: dots[0]![1], opacity: 1, r: 0.15 },
        { x: dots[1]![0], y: dots[1]![1], opacity: 1, r: 0.1 },
      ],
      { w: 1920, h: 1080 },
    )!;
    // Radius 162 and 108 view pixels; each edge runs from 0.9 to 1.1 radii.
    const probes: [number, number][] = [
      [500, 300], [500 + 140, 400], [500 + 162, 400], [500 + 170, 400], [500 + 180, 400], [500, 400 - 162],
      [1400 + 95, 700], [1400, 700 + 108], [1400 - 130, 700], [960, 540], [10, 10], [1910, 1070],
    ];
    for (const [x, y] of probes) {
      // The cut is placed on whole pixels, so the circle may sit up to half a pixel off its centre.
      const near = [-0.5, 0, 0.5].flatMap((dx) => [-0.5, 0, 0.5].map((dy) => 255 * darknessAt(layer, x + 0.5 + dx, y + 0.5 + dy)));
      const [lo, hi] = [Math.min(...near) - 2, Math.max(...near) + 2];
      const px = await spotPixel(x, y);
      expect(px[3] >= lo && px[3] <= hi, `alpha at (${x}, ${y}): ${px[3]}, not within ${lo.toFixed(1)} to ${hi.toFixed(1)}`).toBe(true);
      if (px[3] > 0) expect(px.slice(0, 3)).toEqual([0, 0, 0]);
    }
    // As seen: about 70 % black away from the circles, nothing inside them.
    near(await screenPixel(960, 200), [0, 0, 0, 179], 1);
    near(await screenPixel(560, 400), [0, 0, 0, 0], 0);
    near(await screenPixel(1350, 700), [0, 0, 0, 0], 0);
    // The dots (spotlighted or not) and the ink lie above the darkening, at full strength.
    near(await screenPixel(504, 400), [255, 59, 48, 255]);
    near(await screenPixel(1404, 700), [10, 132, 255, 255]);
    near(await screenPixel(1704, 200), [48, 209, 88, 255]);
    near(await screenPixel(960, 1000), [255, 59, 48, 255]);
  });

  it("redraws only around moving circles, leaving the same picture as drawing it whole", async () => {
    await scene([]);
    const screen = { w: 1920, h: 1080 };
    // Five circles wandering, some overlapping, one fading; then the same last picture drawn whole.
    const layers = [];
    for (let i = 0; i < 40; i++) {
      const spots = [0, 1, 2, 3, 4].map((s) => ({
        x: 300 + s * 280 + 120 * Math.sin(i / 5 + s),
        y: 540 + 200 * Math.cos(i / 7 + s) - (s === 4 ? i * 20 : 0),
        opacity: s === 2 ? Math.max(0.2, 1 - i / 40) : 1,
        r: 0.1 + s * 0.02,
      }));
      layers.push(spotlightLayer(spots, screen)!);
    }
    const diff = await page.evaluate((layers) => {
      const T = window.overlayTest;
      const c = T.canvas("spot");
      const read = () => c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
      for (const l of layers) T.drawing.spot.drawLayer(l);
      const partial = read();
      T.drawing.spot.drawLayer(undefined);
      T.drawing.spot.drawLayer(layers.at(-1));
      const whole = read();
      let max = 0;
      for (let i = 0; i < whole.length; i++) max = Math.max(max, Math.abs(whole[i]! - partial[i]!));
      T.drawing.spot.drawLayer(undefined);
      return max;
    }, layers);
    expect(diff).toBeLessThanOrEqual(1);
  });

  it("at a device pixel ratio of 1.5 keeps its circles' places and sizes in view pixels, also when they move", async () => {
    const script = await bundleEntry("tests/pointer/harness.ts");
    const hi = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1.5 });
    try {
      const p = await openOverlay(hi, script);
      const screen = { w: 1280, h: 720 };
      const at = (x: number) => spotlightLayer([{ x, y: 360, opacity: 1, r: 0.2 }], screen)!; // radius 144
      // A row of device pixels through the circle's centre, after drawing it at 400, then at 700.
      const rows = await p.evaluate((layers) => {
        const T = window.overlayTest;
        const out: number[][] = [];
        for (const l of layers) {
          T.drawing.spot.drawLayer(l);
          const d = T.canvas("spot").getContext("2d")!.getImageData(0, 540, 1920, 1).data;
          out.push(Array.from({ length: 1920 }, (_, i) => d[4 * i + 3]!));
        }
        return out;
      }, [at(400), at(700)]);
      for (const [row, cx] of [[rows[0]!, 400], [rows[1]!, 700]] as const) {
        const alpha = (viewX: number) => row[Math.round(viewX * 1.5)]!;
        expect(alpha(cx)).toBe(0);
        expect(alpha(cx + 120)).toBe(0);
        expect(Math.abs(alpha(cx + 144) - 89)).toBeLessThanOrEqual(6);
        expect(Math.abs(alpha(cx - 144) - 89)).toBeLessThanOrEqual(6);
        expect(Math.abs(alpha(cx + 170) - 178.5)).toBeLessThanOrEqual(1);
      }
      // Where the circle was is dark again.
      expect(Math.abs(rows[1]![Math.round(400 * 1.5)]! - 178.5)).toBeLessThanOrEqual(1);
    } finally {
      await hi.close();
    }
  });

  it("is cleared and hidden on the next frames once hidden, and follows the dot when shown again", async () => {
    await scene([{ slot: 1, dot: [500, 400], spot: 0.15 }]);
    // 70 % of 255.
    expect(Math.abs((await spotPixel(960, 900))[3] - 178.5)).toBeLessThanOrEqual(1);
    let before = await page.evaluate(() => window.overlayTest.stats.frames);
    await page.evaluate(() => {
      window.overlayTest.slots.get(1).spot.hide();
      window.overlayTest.drawing.loop.kickFrames();
    });
    await settled(before);
    expect(await spotShown()).toBe(false);
    expect((await spotPixel(960, 900))[3]).toBe(0);
    near(await screenPixel(960, 900), [0, 0, 0, 0], 0);
    // The next touch, elsewhere: the circle is where the dot now is (the loop runs while the finger is down).
    await page.evaluate(() => {
      const e = window.overlayTest.slots.get(1);
      const screen = { w: window.innerWidth, h: window.innerHeight };
      e.spot.touched();
      // Without keep the dot jumps to the finger's place.
      e.engine.setKeep(false, performance.now());
      e.engine.down(0.75, 0.25, 0, performance.now(), screen);
      window.overlayTest.drawing.loop.kickFrames();
    });
    // Wait for the darkening to be back (a hidden layer is clear everywhere, its circle too).
    await page.waitForFunction(
      () => (window.overlayTest.readPixels("spot", 500, 400, 1, 1)[3] ?? 0) > 0 && window.overlayTest.readPixels("spot", 1440, 270 - 100, 1, 1)[3] === 0,
    );
    expect(Math.abs((await spotPixel(500, 400))[3] - 178.5)).toBeLessThanOrEqual(1);
    before = await page.evaluate(() => window.overlayTest.stats.frames);
    await page.evaluate(() => window.overlayTest.slots.get(1).engine.up(performance.now()));
    await settled(before);
  });
});
