// The two drawing layers of the overlay page: ink below, laser dots above. Both canvases cover the
// view; their backing stores follow the device pixel ratio and all drawing is in view pixels.

import type { LaserFrame } from "./laser-engine";
import type { InkPoint } from "./ink-strokes";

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

  /** Sizes the canvas now and, unless told otherwise, again on every resize of the view. */
  constructor(canvas: HTMLCanvasElement, view: CanvasView = window, followResize = true) {
    const ctx = canvas.getContext("2d");
    if (ctx === null) throw new Error("2D canvas context unavailable");
    this.canvas = canvas;
    this.ctx = ctx;
    this.view = view;
    this.resize();
    if (followResize) view.addEventListener("resize", () => this.resize());
  }

  /** Resizing erases the canvas. */
  resize(): void {
    const dpr = this.view.devicePixelRatio;
    const r = Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
    this.w = this.view.innerWidth;
    this.h = this.view.innerHeight;
    this.canvas.width = Math.round(this.w * r);
    this.canvas.height = Math.round(this.h * r);
    this.canvas.style.width = `${this.w}px`;
    this.canvas.style.height = `${this.h}px`;
    this.ctx.setTransform(r, 0, 0, r, 0, 0);
    this.resized();
  }

  protected resized(): void {}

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
  private dotsShown = false;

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
      if (this.dotsShown) this.clearView();
      this.dotsShown = false;
      return;
    }
    this.clearView();
    for (const it of items) {
      if (it.frame.opacity > 0) this.drawDot(it.frame, it.color);
    }
    this.dotsShown = true;
  }

  draw(frame: LaserFrame): void {
    this.drawMany([{ frame, color: DEFAULT_COLOR }]);
  }

  protected override resized(): void {
    // The resize erased the canvas.
    this.dotsShown = false;
  }

  private drawDot(f: LaserFrame, color: string): void {
    const ctx = this.ctx;
    const r = dotRadius(this.h);
    const [red, green, blue] = parseHexColor(color);
    const glow = 2.4 * r;
    ctx.globalAlpha = f.opacity;

    const g = ctx.createRadialGradient(f.x, f.y, 0, f.x, f.y, glow);
    g.addColorStop(0, `rgba(${red}, ${green}, ${blue}, 0.55)`);
    g.addColorStop(1, `rgba(${red}, ${green}, ${blue}, 0)`);
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.arc(f.x, f.y, glow, 0, Math.PI * 2);
    ctx.fill();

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
}

export class InkRenderer extends CanvasLayer {
  /** Redraws all ink: layers in list order (later ones on top), strokes in order within a layer. */
  drawLayers(layers: readonly InkLayer[]): void {
    const ctx = this.ctx;
    this.clearView();
    ctx.lineWidth = inkLineWidth(this.h);
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    for (const layer of layers) {
      ctx.strokeStyle = layer.color;
      for (const stroke of layer.strokes) {
        if (stroke.length < 2) continue;
        ctx.beginPath();
        tracePath(ctx, stroke);
        ctx.stroke();
      }
    }
  }

  draw(strokes: readonly (readonly InkPoint[])[]): void {
    this.drawLayers([{ strokes, color: DEFAULT_COLOR }]);
  }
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
