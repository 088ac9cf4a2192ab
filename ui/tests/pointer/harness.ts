// Page script of the pointer browser tests: the real renderers and frame loop on overlay.html's
// canvases, wired through a window wrapper that counts animation-frame requests and frames.
import { setupOverlayDrawing, type OverlayWindow } from "../../src/overlay/frame-loop";
import { PointerSlots } from "../../src/overlay/pointer-slots";
import { LaserEngine } from "../../src/overlay/laser-engine";

export const COLORS: Record<number, string> = { 1: "#FF3B30", 2: "#0A84FF", 3: "#30D158", 4: "#FF9F0A", 5: "#BF5AF2" };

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
  requestAnimationFrame: (cb) => {
    stats.requests += 1;
    return window.requestAnimationFrame((t) => {
      stats.frames += 1;
      cb(t);
    });
  },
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

const overlayTest = { slots, drawing, stats, LaserEngine, COLORS, readPixels, decodePng, frames, canvas };

declare global {
  interface Window {
    overlayTest: typeof overlayTest;
  }
}
window.overlayTest = overlayTest;
