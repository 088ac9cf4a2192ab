// Page script of the pointer browser tests: the real renderers and frame loop on overlay.html's
// canvases, wired through a window wrapper that counts animation-frame requests and frames.
import { setupOverlayDrawing, type OverlayWindow } from "../../src/overlay/frame-loop";
import { framesOnPageClock } from "../../src/overlay/controller";
import { PointerSlots } from "../../src/overlay/pointer-slots";
import { LaserEngine } from "../../src/overlay/laser-engine";
import { parseHexColor, type InkLayer, type LaserItem } from "../../src/overlay/renderer";
import { strokeInkPlainly } from "../support/plain-ink";
import { SLOT_COLORS } from "../../src/messages/protocol";

export const COLORS: Readonly<Record<number, string>> = SLOT_COLORS;

const stats = { requests: 0, frames: 0 };

const countingWindow: OverlayWindow = {
  get innerWidth() {
    return window.innerWidth;
  },
  get innerHeight() {
    return window.innerHeight;
  },
  get devicePixelRatio() {
    return window.devicePixelRatio;
  },
  document,
  addEventListener: (type, listener) => window.addEventListener(type, listener),
  // Frames are timed as the overlay page times them: never before the page clock's reading, so a
  // dot set up just before a frame cannot look unchanged over two frames on a busy machine.
  requestAnimationFrame: framesOnPageClock((cb) => {
    stats.requests += 1;
    return window.requestAnimationFrame((t) => {
      stats.frames += 1;
      cb(t);
    });
  }, () => performance.now()),
};

const slots = new PointerSlots((s) => COLORS[s] ?? "#000000");
const drawing = setupOverlayDrawing(countingWindow, slots);

function canvas(id: string): HTMLCanvasElement {
  return document.getElementById(id) as HTMLCanvasElement;
}

/** RGBA of a rectangle of a canvas's backing store, as a flat list. */
function readPixels(id: string, x: number, y: number, w: number, h: number): number[] {
  const ctx = canvas(id).getContext("2d")!;
  return Array.from(ctx.getImageData(x, y, w, h).data);
}

/** RGBA of a rectangle of a PNG screenshot given as base64. */
async function decodePng(base64: string, x: number, y: number, w: number, h: number): Promise<number[]> {
  const img = new Image();
  img.src = `data:image/png;base64,${base64}`;
  await img.decode();
  const c = document.createElement("canvas");
  c.width = img.width;
  c.height = img.height;
  const ctx = c.getContext("2d")!;
  ctx.drawImage(img, 0, 0);
  return Array.from(ctx.getImageData(x, y, w, h).data);
}

/** Resolves after n animation frames of its own. */
function frames(n: number): Promise<void> {
  return new Promise((resolve) => {
    const step = (): void => {
      n -= 1;
      if (n <= 0) resolve();
      else window.requestAnimationFrame(step);
    };
    window.requestAnimationFrame(step);
  });
}

/** A canvas like the layers, for reference pictures. */
function referenceCanvas(): HTMLCanvasElement {
  const c = document.createElement("canvas");
  const r = window.devicePixelRatio || 1;
  c.width = Math.round(window.innerWidth * r);
  c.height = Math.round(window.innerHeight * r);
  c.getContext("2d")!.setTransform(r, 0, 0, r, 0, 0);
  return c;
}

/** The ink picture drawn the plain way: every stroke of every layer stroked anew, in order. */
function plainInk(layers: readonly InkLayer[]): HTMLCanvasElement {
  const c = referenceCanvas();
  const ctx = c.getContext("2d")!;
  strokeInkPlainly(ctx, layers, window.innerHeight);
  return c;
}

/** Dots drawn the plain way: a gradient-filled glow disc, the core and the centre, each at the dot's alpha. */
function plainDots(items: readonly LaserItem[]): HTMLCanvasElement {
  const c = referenceCanvas();
  const ctx = c.getContext("2d")!;
  const r = Math.max(5, 0.0078 * window.innerHeight);
  for (const { frame: f, color } of items) {
    if (f.opacity <= 0) continue;
    const [red, green, blue] = parseHexColor(color);
    ctx.globalAlpha = f.opacity;
    const g = ctx.createRadialGradient(f.x, f.y, 0, f.x, f.y, 2.4 * r);
    g.addColorStop(0, `rgba(${red}, ${green}, ${blue}, 0.55)`);
    g.addColorStop(1, `rgba(${red}, ${green}, ${blue}, 0)`);
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.arc(f.x, f.y, 2.4 * r, 0, Math.PI * 2);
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
  return c;
}

/** How far a layer's pixels are from a reference picture: the largest premultiplied channel difference and how many pixels differ by more than `tol`. */
function compare(
  id: string,
  reference: HTMLCanvasElement,
  tol: number,
): { maxDiff: number; over: number; inked: number; maxAlphaDiff: number; worst: number[] } {
  const a = canvas(id).getContext("2d")!.getImageData(0, 0, reference.width, reference.height).data;
  const b = reference.getContext("2d")!.getImageData(0, 0, reference.width, reference.height).data;
  let maxDiff = 0;
  let over = 0;
  let inked = 0;
  let maxAlphaDiff = 0;
  let worst: number[] = [];
  for (let i = 0; i < a.length; i += 4) {
    maxAlphaDiff = Math.max(maxAlphaDiff, Math.abs(a[i + 3]! - b[i + 3]!));
    // Compared as premultiplied values, which is what shows: a colour read back from a pixel of
    // low alpha is only a rough figure.
    let d = Math.abs(a[i + 3]! - b[i + 3]!);
    for (let k = 0; k < 3; k++) {
      d = Math.max(d, Math.abs(a[i + k]! * a[i + 3]! - b[i + k]! * b[i + 3]!) / 255);
    }
    if (b[i + 3]! > 0) inked += 1;
    if (d > maxDiff) {
      maxDiff = d;
      worst = [...a.slice(i, i + 4), ...b.slice(i, i + 4)];
    }
    if (d > tol) over += 1;
  }
  return { maxDiff, over, inked, maxAlphaDiff, worst };
}

const overlayTest = {
  slots,
  drawing,
  stats,
  LaserEngine,
  COLORS,
  readPixels,
  decodePng,
  frames,
  canvas,
  plainInk,
  plainDots,
  compare,
};

declare global {
  interface Window {
    overlayTest: typeof overlayTest;
  }
}
window.overlayTest = overlayTest;
