// The drawing layers of the overlay page: the spotlight's darkening at the bottom, then ink, then
// laser dots on top. The canvases cover the view; their backing stores follow the device pixel ratio
// and all drawing is in view pixels.

import type { LaserFrame } from "./laser-engine";
import type { InkPoint } from "./ink-strokes";
import { sameLayer, type SpotCircle, type SpotLayer } from "./spotlight";

/** The parts of the page's window a renderer reads. */
export interface CanvasView {
  readonly innerWidth: number;
  readonly innerHeight: number;
  readonly devicePixelRatio: number;
  addEventListener(type: "resize", listener: () => void): void;
}

export interface LaserItem {
  readonly frame: LaserFrame;
  /** "#" and six hexadecimal digits. */
  readonly color: string;
}

export interface InkLayer {
  readonly strokes: readonly (readonly InkPoint[])[];
  /** "#" and six hexadecimal digits. */
  readonly color: string;
  /** Whether the last stroke is still being drawn (may still grow); taken as true when left out. */
  readonly open?: boolean;
}

/** The colour of `draw` on either layer, for a single dot or a single stroke list. */
export const DEFAULT_COLOR = "#ff3b30";

export function dotRadius(viewHeight: number): number {
  return Math.max(5, 0.0078 * viewHeight);
}

export function inkLineWidth(viewHeight: number): number {
  return Math.max(2, 0.005 * viewHeight);
}

/** Red, green and blue 0..255 of "#rrggbb". */
export function parseHexColor(c: string): [number, number, number] {
  const n = Number.parseInt(c.slice(1, 7), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

abstract class CanvasLayer {
  readonly canvas: HTMLCanvasElement;
  protected readonly ctx: CanvasRenderingContext2D;
  protected readonly view: CanvasView;
  /** The view size at the last sizing, view pixels. */
  protected w = 0;
  protected h = 0;
  /** Whether the canvas takes part in the picture (see `show`). */
  private shown = true;

  /** Sizes the canvas now and, unless told otherwise, again on every resize of the view. */
  constructor(canvas: HTMLCanvasElement, view: CanvasView = window, followResize = true) {
    const ctx = canvas.getContext("2d");
    if (ctx === null) throw new Error("2D canvas context unavailable");
    this.canvas = canvas;
    this.ctx = ctx;
    this.view = view;
    this.size();
    this.show(false);
    if (followResize) view.addEventListener("resize", () => this.resize());
  }

  /**
   * Hides the canvas while it holds nothing: an empty transparent canvas adds nothing to the
   * picture, but a shown one is a full-view layer the browser composites into every frame.
   */
  protected show(visible: boolean): void {
    if (visible === this.shown) return;
    this.shown = visible;
    this.canvas.style.visibility = visible ? "" : "hidden";
  }

  /** Sizes the canvas to the view again; this erases it. */
  resize(): void {
    this.size();
    this.show(false);
    this.resized();
  }

  /** Called after every resize (not at construction, when subclass state does not exist yet). */
  protected resized(): void {}

  private size(): void {
    const dpr = this.view.devicePixelRatio;
    const r = Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
    this.w = this.view.innerWidth;
    this.h = this.view.innerHeight;
    this.canvas.width = Math.round(this.w * r);
    this.canvas.height = Math.round(this.h * r);
    this.canvas.style.width = `${this.w}px`;
    this.canvas.style.height = `${this.h}px`;
    this.ctx.setTransform(r, 0, 0, r, 0, 0);
  }

  /** Clears every backing-store pixel, including a rounding fringe past the scaled view. */
  protected clearView(): void {
    const ctx = this.ctx;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    ctx.restore();
  }
}

export class LaserRenderer extends CanvasLayer {
  /**
   * Device-pixel boxes of the dots now on the canvas. Nothing else is ever drawn here, so clearing
   * these boxes clears the whole view at a fraction of the cost of wiping every pixel.
   */
  private drawn: Box[] = [];
  /** Glow bitmaps by colour, size and scale. */
  private readonly sprites = new Map<string, GlowSprite>();

  /** Draws the visible dots in list order (later ones on top); an empty layer is cleared only once. */
  drawMany(items: readonly LaserItem[]): void {
    let any = false;
    for (const it of items) {
      if (it.frame.opacity > 0) {
        any = true;
        break;
      }
    }
    if (!any) {
      if (this.drawn.length > 0) this.clearDrawn();
      this.show(false);
      return;
    }
    this.show(true);
    this.clearDrawn();
    const r = dotRadius(this.h);
    for (const it of items) {
      if (it.frame.opacity <= 0) continue;
      this.drawDot(it.frame, it.color, r);
      this.drawn.push(this.deviceBox(it.frame.x, it.frame.y, 2.4 * r + 2));
    }
  }

  draw(frame: LaserFrame): void {
    this.drawMany([{ frame, color: DEFAULT_COLOR }]);
  }

  protected override resized(): void {
    // The resize erased the canvas.
    this.drawn = [];
    this.sprites.clear();
  }

  private clearDrawn(): void {
    const ctx = this.ctx;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    for (const b of this.drawn) ctx.clearRect(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    ctx.restore();
    this.drawn = [];
  }

  /** The device-pixel box of a disc at (x, y) view pixels with radius rad, whole pixels outward. */
  private deviceBox(x: number, y: number, rad: number): Box {
    const t = this.ctx.getTransform();
    return {
      x0: Math.floor((x - rad) * t.a),
      y0: Math.floor((y - rad) * t.d),
      x1: Math.ceil((x + rad) * t.a),
      y1: Math.ceil((y + rad) * t.d),
    };
  }

  private drawDot(f: LaserFrame, color: string, r: number): void {
    const ctx = this.ctx;
    const glow = 2.4 * r;
    ctx.globalAlpha = f.opacity;

    // The glow: a disc of radius 2.4 r filled with a radial gradient from the colour at alpha 0.55 in
    // the centre to alpha 0 at its rim, copied from a bitmap rendered once per colour and size.
    const sprite = this.glowSprite(color, glow);
    const half = sprite.width / 2 / sprite.scale;
    ctx.drawImage(sprite.canvas, f.x - half, f.y - half, 2 * half, 2 * half);

    ctx.fillStyle = color;
    ctx.beginPath();
    ctx.arc(f.x, f.y, r, 0, Math.PI * 2);
    ctx.fill();

    ctx.fillStyle = "rgba(255, 255, 255, 0.85)";
    ctx.beginPath();
    ctx.arc(f.x, f.y, 0.35 * r, 0, Math.PI * 2);
    ctx.fill();

    ctx.globalAlpha = 1;
  }

  /**
   * A gradient fill costs far more than copying a small bitmap, and the glow has no hard edge (its
   * alpha falls to 0 at the rim), so copying it to a fractional position looks the same as filling it there.
   */
  private glowSprite(color: string, glow: number): GlowSprite {
    const scale = this.ctx.getTransform().a;
    const key = `${color} ${glow} ${scale}`;
    const known = this.sprites.get(key);
    if (known !== undefined) return known;
    const [red, green, blue] = parseHexColor(color);
    const { canvas, size } = radialDisc(this.canvas.ownerDocument, glow * scale, [
      [0, `rgba(${red}, ${green}, ${blue}, 0.55)`],
      [1, `rgba(${red}, ${green}, ${blue}, 0)`],
    ]);
    const sprite = { canvas, width: size, scale };
    this.sprites.set(key, sprite);
    return sprite;
  }

}

/**
 * The spotlight's darkening: the view filled with black at the layer's darkness, then each circle cut
 * out of it (full depth up to the soft edge, nothing past it). Cutting rather than painting lets
 * overlapping circles merge into one clear shape. The canvas is hidden and untouched while no
 * phone's spotlight shows.
 *
 * Filling the whole view costs far more than the circles, so while the darkness stays the same and
 * the circles only move, only the boxes around their old and new places are drawn again. Each cut
 * is copied from a bitmap of the circle's soft-edged disc rendered once per size, as the glow is.
 */
export class SpotlightRenderer extends CanvasLayer {
  /** The layer now on the canvas; undefined while the canvas is clear. */
  private drawnLayer: SpotLayer | undefined = undefined;
  /** Cut bitmaps by size and scale. */
  private readonly cuts = new Map<string, CutSprite>();

  /** Draws the layer, or clears the canvas (once) for undefined; the same picture again is not redrawn. */
  drawLayer(layer: SpotLayer | undefined): void {
    const before = this.drawnLayer;
    if (sameLayer(layer, before)) return;
    if (layer === undefined) {
      this.clearView();
      this.drawnLayer = undefined;
      this.show(false);
      return;
    }
    if (before !== undefined && before.darkness === layer.darkness && before.circles.length === layer.circles.length) {
      // Only where a circle was and where it is now changes: each such box is drawn anew on its
      // own, in full (darkness and every circle reaching into it), so overlapping boxes stay right.
      for (let i = 0; i < layer.circles.length; i++) {
        const was = before.circles[i]!;
        const now = layer.circles[i]!;
        if (sameCircle(was, now)) continue;
        const a = this.circleBox(was);
        const b = this.circleBox(now);
        if (overlaps(a, b)) {
          this.drawBox(layer, growBox(a, b));
        } else {
          this.drawBox(layer, a);
          this.drawBox(layer, b);
        }
      }
    } else {
      this.drawBox(layer, { x0: 0, y0: 0, x1: this.canvas.width, y1: this.canvas.height });
    }
    this.drawnLayer = layer;
    this.show(true);
  }

  /** Draws the layer anew within one device-pixel box. */
  private drawBox(layer: SpotLayer, box: Box): void {
    const w = box.x1 - box.x0;
    const h = box.y1 - box.y0;
    if (w <= 0 || h <= 0) return;
    const ctx = this.ctx;
    const viewTransform = ctx.getTransform();
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(box.x0, box.y0, w, h);
    ctx.clip();
    ctx.clearRect(box.x0, box.y0, w, h);
    ctx.fillStyle = `rgba(0, 0, 0, ${layer.darkness})`;
    ctx.fillRect(box.x0, box.y0, w, h);
    ctx.globalCompositeOperation = "destination-out";
    for (const c of layer.circles) {
      if (!overlaps(this.circleBox(c, viewTransform.a), box)) continue;
      const sprite = this.cutSprite(c, viewTransform.a);
      // On whole device pixels: a plain copy, with no resampling (the edge is far wider than a pixel).
      ctx.globalAlpha = c.depth;
      ctx.drawImage(sprite.canvas, Math.round(c.x * viewTransform.a - sprite.width / 2), Math.round(c.y * viewTransform.d - sprite.width / 2));
    }
    ctx.restore();
  }

  protected override resized(): void {
    // The resize erased the canvas.
    this.drawnLayer = undefined;
    this.cuts.clear();
  }

  /**
   * The device-pixel box a circle's cut may touch, whole pixels outward with a pixel to spare;
   * `scale` is device pixels per view pixel (the layer's drawing transform).
   */
  private circleBox(c: SpotCircle, scale = this.ctx.getTransform().a): Box {
    const rad = c.outer + 2;
    return {
      x0: Math.max(0, Math.floor((c.x - rad) * scale)),
      y0: Math.max(0, Math.floor((c.y - rad) * scale)),
      x1: Math.min(this.canvas.width, Math.ceil((c.x + rad) * scale)),
      y1: Math.min(this.canvas.height, Math.ceil((c.y + rad) * scale)),
    };
  }

  /**
   * A disc of full depth out to the soft edge, falling linearly to nothing at its outer radius. Copied
   * to a fractional place it looks the same as filling the gradient there: the disc has no hard edge.
   */
  private cutSprite(c: SpotCircle, scale: number): CutSprite {
    const key = `${c.inner} ${c.outer} ${scale}`;
    const known = this.cuts.get(key);
    if (known !== undefined) return known;
    const { canvas, size } = radialDisc(this.canvas.ownerDocument, c.outer * scale, [
      [0, "rgba(0, 0, 0, 1)"],
      [c.inner / c.outer, "rgba(0, 0, 0, 1)"],
      [1, "rgba(0, 0, 0, 0)"],
    ]);
    // A few sizes at most are in use at once (one per phone); older ones go.
    if (this.cuts.size >= 8) this.cuts.clear();
    const sprite = { canvas, width: size, scale };
    this.cuts.set(key, sprite);
    return sprite;
  }
}

/**
 * A disc of `radius` device pixels filled with a radial gradient (offset, colour stops from the
 * centre out), on a canvas of its own: even-sized, with a pixel to spare around the disc, so the
 * centre falls on a pixel corner.
 */
function radialDisc(
  doc: Document,
  radius: number,
  stops: readonly (readonly [number, string])[],
): { canvas: HTMLCanvasElement; size: number } {
  const size = 2 * Math.ceil(radius + 1);
  const canvas = doc.createElement("canvas");
  canvas.width = size;
  canvas.height = size;
  const g = canvas.getContext("2d");
  if (g === null) throw new Error("2D canvas context unavailable");
  const m = size / 2;
  const grad = g.createRadialGradient(m, m, 0, m, m, radius);
  for (const [offset, colour] of stops) grad.addColorStop(offset, colour);
  g.fillStyle = grad;
  g.beginPath();
  g.arc(m, m, radius, 0, Math.PI * 2);
  g.fill();
  return { canvas, size };
}

interface CutSprite {
  readonly canvas: HTMLCanvasElement;
  /** Width and height in device pixels. */
  readonly width: number;
  /** Device pixels per view pixel when it was rendered. */
  readonly scale: number;
}

function overlaps(a: Box, b: Box): boolean {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

function sameCircle(a: SpotCircle, b: SpotCircle): boolean {
  return a.x === b.x && a.y === b.y && a.radius === b.radius && a.depth === b.depth;
}

/**
 * Finished strokes never change (strokes only grow while they are the open, last stroke of their
 * list), so each list's finished strokes are rastered once into an offscreen bitmap of their own and
 * only the open strokes are stroked on every redraw. The bitmaps of consecutive lists with no open
 * stroke between them are merged into one more bitmap, so that a redraw while one phone draws copies
 * two bitmaps (what lies below the open stroke and what lies above it) whatever the number of lists.
 * The result is the same picture as stroking every stroke anew, in order, at the cost of a few
 * copies instead of thousands of curve segments.
 */
/**
 * Bitmaps kept for reuse. A new canvas is made only when none is spare, so the bitmaps alive never
 * outnumber the most ever in use at once (one per list plus the merged ones).
 */
const MAX_SPARE_BITMAPS = 8;

interface Bitmap {
  readonly canvas: HTMLCanvasElement;
  readonly ctx: CanvasRenderingContext2D;
  /** Device-pixel bounds of what has been drawn, or undefined while nothing has. */
  box: Box | undefined;
}

interface LayerCache extends Bitmap {
  color: string;
  /** The strokes rastered so far, with their point counts when rastered. */
  items: { stroke: readonly InkPoint[]; length: number }[];
  /** Names this cache and its content: a new value on every change. */
  rev: number;
}

interface GlowSprite {
  readonly canvas: HTMLCanvasElement;
  /** Width and height in device pixels. */
  readonly width: number;
  /** Device pixels per view pixel when it was rendered. */
  readonly scale: number;
}

interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export class InkRenderer extends CanvasLayer {
  private caches = new Map<readonly (readonly InkPoint[])[], LayerCache>();
  /** Merged bitmaps of runs of lists, by the revisions of their parts. */
  private merged = new Map<string, Bitmap>();
  /** Bitmaps no longer used, kept for reuse: making a new canvas costs far more than clearing one. */
  private spare: Bitmap[] = [];
  private lineWidth = 0;
  private revisions = 0;

  /**
   * Redraws all ink: layers in list order (later ones on top), strokes in order within a layer.
   * Stroke lists are taken as append-only: points are only ever added to a list's last stroke, and
   * only while `open` says it is still being drawn.
   */
  drawLayers(layers: readonly InkLayer[]): void {
    const width = inkLineWidth(this.h);
    if (width !== this.lineWidth) {
      this.retireAll();
      this.lineWidth = width;
    }
    const shown = new Set(layers.map((l) => l.strokes));
    for (const [key, cache] of this.caches) {
      if (!shown.has(key)) this.retireCache(key, cache);
    }
    // Runs of finished content, each followed by an open stroke (or by nothing, for the last run).
    const runs: { parts: LayerCache[]; open: readonly InkPoint[] | undefined; color: string }[] = [];
    let parts: LayerCache[] = [];
    for (const layer of layers) {
      const strokes = layer.strokes;
      const openStroke = layer.open !== false ? strokes[strokes.length - 1] : undefined;
      const finished = openStroke !== undefined ? strokes.length - 1 : strokes.length;
      if (finished > 0) {
        const cache = this.updateCache(strokes, finished, layer.color);
        if (cache.box !== undefined) parts.push(cache);
      } else {
        const cache = this.caches.get(strokes);
        if (cache !== undefined) this.retireCache(strokes, cache);
      }
      if (openStroke !== undefined && openStroke.length >= 2) {
        runs.push({ parts, open: openStroke, color: layer.color });
        parts = [];
      }
    }
    runs.push({ parts, open: undefined, color: "" });

    const merged = new Map<string, Bitmap>();
    const ctx = this.ctx;
    this.clearView();
    setInkStyle(ctx, width);
    // Every run holds some ink: its parts have drawn boxes, and only the last run may have neither.
    this.show(runs.length > 1 || runs[0]!.parts.length > 0);
    for (const run of runs) {
      if (run.parts.length === 1) {
        this.copy(ctx, run.parts[0]!);
      } else if (run.parts.length > 1) {
        const key = run.parts.map((p) => p.rev).join(" ");
        const bitmap = this.merged.get(key) ?? merged.get(key) ?? this.merge(run.parts);
        merged.set(key, bitmap);
        this.merged.delete(key);
        this.copy(ctx, bitmap);
      }
      if (run.open !== undefined) {
        ctx.strokeStyle = run.color;
        ctx.beginPath();
        tracePath(ctx, run.open);
        ctx.stroke();
      }
    }
    for (const bitmap of this.merged.values()) this.retire(bitmap);
    this.merged = merged;
  }

  draw(strokes: readonly (readonly InkPoint[])[]): void {
    this.drawLayers([{ strokes, color: DEFAULT_COLOR }]);
  }

  protected override resized(): void {
    // Resizing the layer erased it; the bitmaps are resized (and so erased) with it.
    this.retireAll();
    for (const bitmap of this.spare) {
      bitmap.canvas.width = this.canvas.width;
      bitmap.canvas.height = this.canvas.height;
      bitmap.ctx.setTransform(this.ctx.getTransform());
      bitmap.box = undefined;
    }
    this.lineWidth = 0;
  }

  /** One bitmap holding the given lists' bitmaps, copied in order. */
  private merge(parts: readonly LayerCache[]): Bitmap {
    const bitmap = this.takeBitmap();
    for (const part of parts) {
      this.copy(bitmap.ctx, part);
      bitmap.box = growBox(bitmap.box, part.box!);
    }
    return bitmap;
  }

  private retireCache(key: readonly (readonly InkPoint[])[], cache: LayerCache): void {
    this.caches.delete(key);
    this.retire(cache);
  }

  /** Keeps a bitmap for reuse. */
  private retire(bitmap: Bitmap): void {
    if (this.spare.length < MAX_SPARE_BITMAPS) this.spare.push({ canvas: bitmap.canvas, ctx: bitmap.ctx, box: bitmap.box });
  }

  private retireAll(): void {
    for (const [key, cache] of this.caches) this.retireCache(key, cache);
    for (const bitmap of this.merged.values()) this.retire(bitmap);
    this.merged.clear();
  }

  /** An empty bitmap the size of the layer, reused when one is spare. */
  private takeBitmap(): Bitmap {
    const reused = this.spare.pop();
    if (reused !== undefined) {
      if (reused.box !== undefined) {
        reused.ctx.save();
        reused.ctx.setTransform(1, 0, 0, 1, 0, 0);
        reused.ctx.clearRect(0, 0, reused.canvas.width, reused.canvas.height);
        reused.ctx.restore();
        reused.box = undefined;
      }
      return reused;
    }
    const canvas = this.canvas.ownerDocument.createElement("canvas");
    canvas.width = this.canvas.width;
    canvas.height = this.canvas.height;
    const ctx = canvas.getContext("2d");
    if (ctx === null) throw new Error("2D canvas context unavailable");
    ctx.setTransform(this.ctx.getTransform());
    return { canvas, ctx, box: undefined };
  }

  /** Brings a list's bitmap up to its first `finished` strokes: appends new ones, or starts over. */
  private updateCache(strokes: readonly (readonly InkPoint[])[], finished: number, color: string): LayerCache {
    let cache = this.caches.get(strokes);
    let from = -1;
    if (cache !== undefined && cache.color === color && cache.items.length <= finished) {
      from = cache.items.length;
      for (let i = 0; i < from; i++) {
        const item = cache.items[i]!;
        if (item.stroke !== strokes[i] || item.length !== item.stroke.length) {
          from = -1;
          break;
        }
      }
    }
    if (cache === undefined || from < 0) {
      // New, or a stroke was removed or changed: raster the list anew.
      if (cache !== undefined) this.retire(cache);
      cache = { ...this.takeBitmap(), color, items: [], rev: 0 };
      this.caches.set(strokes, cache);
      from = 0;
    }
    if (from < finished) {
      const c = cache.ctx;
      setInkStyle(c, this.lineWidth);
      c.strokeStyle = color;
      for (let i = from; i < finished; i++) {
        const stroke = strokes[i]!;
        cache.items.push({ stroke, length: stroke.length });
        if (stroke.length < 2) continue;
        c.beginPath();
        tracePath(c, stroke);
        c.stroke();
        cache.box = growBox(cache.box, this.strokeBox(stroke));
      }
      this.revisions += 1;
      cache.rev = this.revisions;
    }
    return cache;
  }

  /** Device-pixel bounds of a stroke: the curves stay inside the hull of their points; plus the pen's half width. */
  private strokeBox(stroke: readonly InkPoint[]): Box {
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (const p of stroke) {
      if (p.x < x0) x0 = p.x;
      if (p.x > x1) x1 = p.x;
      if (p.y < y0) y0 = p.y;
      if (p.y > y1) y1 = p.y;
    }
    const t = this.ctx.getTransform();
    const pad = this.lineWidth / 2 + 1;
    return {
      x0: Math.max(0, Math.floor((x0 - pad) * t.a)),
      y0: Math.max(0, Math.floor((y0 - pad) * t.d)),
      x1: Math.min(this.canvas.width, Math.ceil((x1 + pad) * t.a)),
      y1: Math.min(this.canvas.height, Math.ceil((y1 + pad) * t.d)),
    };
  }

  /** Copies the drawn part of a bitmap onto a context of the layer's size, pixel for pixel. */
  private copy(ctx: CanvasRenderingContext2D, bitmap: Bitmap): void {
    const b = bitmap.box;
    if (b === undefined) return;
    const w = b.x1 - b.x0;
    const h = b.y1 - b.y0;
    if (w <= 0 || h <= 0) return;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(bitmap.canvas, b.x0, b.y0, w, h, b.x0, b.y0, w, h);
    ctx.restore();
  }

}

function setInkStyle(ctx: CanvasRenderingContext2D, width: number): void {
  ctx.lineWidth = width;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
}

function growBox(a: Box | undefined, b: Box): Box {
  if (a === undefined) return b;
  return { x0: Math.min(a.x0, b.x0), y0: Math.min(a.y0, b.y0), x1: Math.max(a.x1, b.x1), y1: Math.max(a.y1, b.y1) };
}

/**
 * A smooth path through the midpoints: from point 0, quadratic curves with point i as control and
 * the midpoint of i and i + 1 as end, then a straight line to the last point.
 */
function tracePath(ctx: CanvasRenderingContext2D, pts: readonly InkPoint[]): void {
  const n = pts.length;
  const first = pts[0]!;
  ctx.moveTo(first.x, first.y);
  for (let i = 1; i <= n - 2; i++) {
    const p = pts[i]!;
    const q = pts[i + 1]!;
    ctx.quadraticCurveTo(p.x, p.y, (p.x + q.x) / 2, (p.y + q.y) / 2);
  }
  const lastPt = pts[n - 1]!;
  ctx.lineTo(lastPt.x, lastPt.y);
}
