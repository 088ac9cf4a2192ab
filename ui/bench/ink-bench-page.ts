// Page side of the ink/laser/spotlight benchmark: the real renderers on overlay.html's canvases.
import { InkRenderer, LaserRenderer, SpotlightRenderer, type InkLayer, type LaserItem } from "../src/overlay/renderer";
import { spotlightLayer } from "../src/overlay/spotlight";
import type { InkPoint } from "../src/overlay/ink-strokes";
import { strokeInkPlainly } from "../tests/support/plain-ink";

const COLORS = ["#FF3B30", "#0A84FF", "#30D158", "#FF9F0A", "#BF5AF2"];

/** A small deterministic random source, so every run draws the same picture. */
function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/**
 * `points` points in strokes of `perStroke` points, dealt round-robin to five slots: smooth
 * hand-drawn-like paths with steps of 2 to 8 view pixels and a slowly turning heading.
 */
function makeLayers(points: number, perStroke: number, w: number, h: number): InkLayer[] {
  const rand = rng(points);
  const slots: InkPoint[][][] = COLORS.map(() => []);
  let left = points;
  let k = 0;
  while (left > 0) {
    const n = Math.min(perStroke, left);
    left -= n;
    let x = 50 + rand() * (w - 100);
    let y = 50 + rand() * (h - 100);
    let heading = rand() * Math.PI * 2;
    const stroke: InkPoint[] = [];
    for (let i = 0; i < n; i++) {
      stroke.push({ x, y });
      heading += (rand() - 0.5) * 0.5;
      const step = 2 + rand() * 6;
      x = Math.min(w, Math.max(0, x + Math.cos(heading) * step));
      y = Math.min(h, Math.max(0, y + Math.sin(heading) * step));
    }
    slots[k % slots.length]!.push(stroke);
    k += 1;
  }
  return slots.map((strokes, i) => ({ strokes, color: COLORS[i]!, open: false }));
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
}

function canvas(id: string): HTMLCanvasElement {
  return document.getElementById(id) as HTMLCanvasElement;
}

/** Drawing calls are recorded and rastered later; reading one pixel forces the raster now. */
function flush(c: HTMLCanvasElement): void {
  c.getContext("2d")!.getImageData(0, 0, 1, 1);
}

export interface InkFigures {
  points: number;
  strokes: number;
  /** Every stroke stroked straight onto the layer, one path per stroke, as the plain algorithm does. */
  plainMedianMs: number;
  plainBestMs: number;
  /** The renderer with no bitmap to reuse: every stroke rastered anew (after an undo, or a resize). */
  coldMedianMs: number;
  coldBestMs: number;
  /** One redraw while slot 1 draws: its open stroke has grown by one point since the last redraw. */
  drawingMedianMs: number;
  drawingBestMs: number;
}

/** The plain redraw: clear, then stroke every stroke of every layer anew. */
function plainRedraw(c: HTMLCanvasElement, layers: readonly InkLayer[]): void {
  const ctx = c.getContext("2d")!;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, c.width, c.height);
  ctx.restore();
  strokeInkPlainly(ctx, layers, window.innerHeight);
}

function timed(runs: number, setup: (i: number) => void, body: (i: number) => void, c: HTMLCanvasElement): number[] {
  const out: number[] = [];
  for (let i = 0; i < runs; i++) {
    setup(i);
    flush(c);
    const t0 = performance.now();
    body(i);
    flush(c);
    out.push(performance.now() - t0);
  }
  return out;
}

function benchInk(points: number, perStroke: number, coldRuns: number, drawingRuns: number): InkFigures {
  const inkCanvas = canvas("ink");
  const ink = new InkRenderer(inkCanvas, window, false);
  const w = window.innerWidth;
  const h = window.innerHeight;
  const layers = makeLayers(points, perStroke, w, h);

  const plain = timed(coldRuns, () => {}, () => plainRedraw(inkCanvas, layers), inkCanvas);

  // New stroke lists every run: nothing cached fits, every stroke is rastered (into reused bitmaps).
  ink.drawLayers(layers);
  let fresh: InkLayer[] = [];
  const cold = timed(
    coldRuns,
    () => {
      fresh = layers.map((l) => ({ strokes: [...l.strokes], color: l.color, open: false }));
    },
    () => ink.drawLayers(fresh),
    inkCanvas,
  );

  // Slot 1 starts a stroke and it grows by one point per redraw.
  const open: InkPoint[] = [{ x: w / 2, y: h / 2 }];
  const slot1 = layers[0]!;
  const live: InkLayer[] = [{ strokes: [...slot1.strokes, open], color: slot1.color, open: true }, ...layers.slice(1)];
  ink.drawLayers(live);
  const drawing = timed(
    drawingRuns,
    (i) => open.push({ x: w / 2 + 40 * Math.cos(i / 8) + i, y: h / 2 + 40 * Math.sin(i / 8) }),
    () => ink.drawLayers(live),
    inkCanvas,
  );
  return {
    points,
    strokes: layers.reduce((s, l) => s + l.strokes.length, 0),
    plainMedianMs: median(plain),
    plainBestMs: Math.min(...plain),
    coldMedianMs: median(cold),
    coldBestMs: Math.min(...cold),
    drawingMedianMs: median(drawing),
    drawingBestMs: Math.min(...drawing),
  };
}

export interface LaserFigures {
  dots: number;
  /** Mean of one frame over all frames, and over the quickest batch of 100 frames. */
  meanMs: number;
  bestBatchMs: number;
  flushOnlyMs: number;
}

function benchLaser(batches: number): LaserFigures {
  const laser = new LaserRenderer(canvas("laser"), window, false);
  const w = window.innerWidth;
  const h = window.innerHeight;
  const items = (i: number): LaserItem[] =>
    COLORS.map((color, s) => ({
      frame: { x: (w / 6) * (s + 1) + Math.sin(i / 10 + s) * 50, y: h / 2 + Math.cos(i / 7 + s) * 50, opacity: 0.5 + (s % 2) * 0.5 },
      color,
    }));
  for (let i = 0; i < 50; i++) {
    laser.drawMany(items(i));
    flush(laser.canvas);
  }
  // The cost of forcing the raster alone, to tell it apart from drawing.
  const c = laser.canvas.getContext("2d")!;
  let t0 = performance.now();
  for (let i = 0; i < 500; i++) {
    c.clearRect(0, 0, 1, 1);
    flush(laser.canvas);
  }
  const flushOnly = (performance.now() - t0) / 500;
  const batchMs: number[] = [];
  let frame = 0;
  for (let b = 0; b < batches; b++) {
    t0 = performance.now();
    for (let i = 0; i < 100; i++) {
      laser.drawMany(items(frame++));
      flush(laser.canvas);
    }
    batchMs.push((performance.now() - t0) / 100);
  }
  return {
    dots: COLORS.length,
    meanMs: batchMs.reduce((a, b) => a + b, 0) / batches,
    bestBatchMs: Math.min(...batchMs),
    flushOnlyMs: flushOnly,
  };
}

export interface SpotFigures {
  /** Phones, each moving its dot. */
  phones: number;
  /** Whether every one of them has the spotlight on (off: the laser frame alone, as without it). */
  spot: boolean;
  /** Mean of one frame (spotlight and laser layers) over all batches, and over the quickest batch of 100. */
  meanMs: number;
  bestBatchMs: number;
}

/**
 * One frame of the page with `phones` dots moving, each with the spotlight on when `on` (off: the
 * laser alone): the darkening redrawn for the moved circles, then the dots; both layers are read
 * back to force their raster.
 */
function benchSpot(phones: number, on: boolean, batches: number): SpotFigures {
  const laser = new LaserRenderer(canvas("laser"), window, false);
  const spot = new SpotlightRenderer(canvas("spot"), window, false);
  const w = window.innerWidth;
  const h = window.innerHeight;
  const screen = { w, h };
  const items = (i: number): LaserItem[] =>
    COLORS.slice(0, phones).map((color, s) => ({
      frame: { x: (w / 6) * (s + 1) + Math.sin(i / 10 + s) * 50, y: h / 2 + Math.cos(i / 7 + s) * 50, opacity: 1 },
      color,
    }));
  const frame = (i: number): void => {
    const dots = items(i);
    const spots = on ? dots.map((d) => ({ x: d.frame.x, y: d.frame.y, opacity: 1, r: 0.15 })) : [];
    spot.drawLayer(spots.length > 0 ? spotlightLayer(spots, screen) : undefined);
    laser.drawMany(dots);
    flush(spot.canvas);
    flush(laser.canvas);
  };
  for (let i = 0; i < 50; i++) frame(i);
  const batchMs: number[] = [];
  let n = 50;
  for (let b = 0; b < batches; b++) {
    const t0 = performance.now();
    for (let i = 0; i < 100; i++) frame(n++);
    batchMs.push((performance.now() - t0) / 100);
  }
  spot.drawLayer(undefined);
  laser.drawMany([]);
  return {
    phones,
    spot: on,
    meanMs: batchMs.reduce((a, b) => a + b, 0) / batches,
    bestBatchMs: Math.min(...batchMs),
  };
}

declare global {
  interface Window {
    runInkBench(points: number[], perStroke: number, coldRuns: number, drawingRuns: number): InkFigures[];
    runLaserBench(frames: number): LaserFigures;
    runSpotBench(cases: [number, boolean][], batches: number): SpotFigures[];
  }
}

window.runInkBench = (points, perStroke, coldRuns, drawingRuns) => points.map((p) => benchInk(p, perStroke, coldRuns, drawingRuns));
window.runLaserBench = (frames) => benchLaser(frames);
window.runSpotBench = (cases, batches) => cases.map(([phones, on]) => benchSpot(phones, on, batches));
