// The overlay's animation loop. It runs only while something on screen changes: every frame
// redraws the dots and the spotlight's darkening (which the renderer skips when unchanged), the ink
// only when it changed, and the loop stops itself on the first frame that is identical to the one
// before while no finger or pen is down. Input restarts it with a kick.

import type { LaserFrame, ScreenSize } from "./laser-engine";
import type { InkLayer, LaserItem } from "./renderer";
import { InkRenderer, LaserRenderer, SpotlightRenderer, type CanvasView } from "./renderer";
import type { PointerSlots } from "./pointer-slots";
import { spotlightLayer, type SpotInput } from "./spotlight";

/** What the loop reads of the slot registry. */
export type FrameSource = Pick<PointerSlots, "all" | "inkVersion" | "isActive">;

export interface FrameLoopDeps {
  /** Schedules one animation frame; the callback gets the frame's local time (the page's monotonic clock). */
  requestFrame(callback: (now: number) => void): void;
  slots: FrameSource;
  laser: Pick<LaserRenderer, "drawMany">;
  ink: Pick<InkRenderer, "drawLayers">;
  spot: Pick<SpotlightRenderer, "drawLayer">;
  /** The view size, taken afresh for every frame. */
  screenSize(): ScreenSize;
}

export class FrameLoop {
  private readonly deps: FrameLoopDeps;
  private pending = false;
  /** x, y, opacity of every dot of the last frame, in slot order; undefined forces another frame. */
  private lastSignature: number[] | undefined = undefined;
  private lastInkVersion = -1;

  constructor(deps: FrameLoopDeps) {
    this.deps = deps;
  }

  /** True while an animation frame is requested. */
  get running(): boolean {
    return this.pending;
  }

  /** One frame of the loop, at the animation frame's local time. */
  readonly renderFrame = (now: number): void => {
    const { slots, laser, ink, spot } = this.deps;
    const screen = this.deps.screenSize();
    const entries = slots.all();
    const items: LaserItem[] = [];
    const spots: SpotInput[] = [];
    const signature: number[] = [];
    for (const [, entry] of entries) {
      const frame: LaserFrame = entry.engine.frame(now, screen);
      items.push({ frame, color: entry.color });
      signature.push(frame.x, frame.y, frame.opacity);
      // The circle sits on the dot as drawn this frame, so it follows the finger with the laser's smoothing.
      if (entry.spot.shown) {
        spots.push({ x: frame.x, y: frame.y, opacity: frame.opacity, r: entry.spot.r });
        signature.push(entry.spot.r);
      }
    }
    // Below the ink and the dots; with no phone's spotlight showing nothing is drawn.
    spot.drawLayer(spots.length > 0 ? spotlightLayer(spots, screen) : undefined);
    laser.drawMany(items);

    const inkVersion = slots.inkVersion;
    if (inkVersion !== this.lastInkVersion) {
      const layers: InkLayer[] = entries.map(([, e]) => ({ strokes: e.ink.strokes, color: e.color, open: e.ink.drawing }));
      ink.drawLayers(layers);
      this.lastInkVersion = inkVersion;
    }

    const more = slots.isActive || this.lastSignature === undefined || !sameNumbers(signature, this.lastSignature);
    this.lastSignature = signature;
    if (more) this.deps.requestFrame(this.renderFrame);
    this.pending = more;
  };

  /** Makes sure the loop runs at least one more frame and a confirming one after it; never starts a second loop. */
  kickFrames(): void {
    this.lastSignature = undefined;
    if (!this.pending) {
      this.pending = true;
      this.deps.requestFrame(this.renderFrame);
    }
  }

  /** After both canvases have resized themselves (which erases them): redraw both layers. */
  handleResize(): void {
    this.lastInkVersion = -1;
    this.kickFrames();
  }
}

function sameNumbers(a: readonly number[], b: readonly number[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The parts of the page's window the overlay drawing uses. */
export interface OverlayWindow extends CanvasView {
  readonly document: Pick<Document, "getElementById">;
  requestAnimationFrame(callback: (now: number) => void): unknown;
}

export interface OverlayDrawing {
  readonly ink: InkRenderer;
  readonly laser: LaserRenderer;
  readonly spot: SpotlightRenderer;
  readonly loop: FrameLoop;
}

/**
 * Wires the page's drawing: the spotlight renderer on canvas "spot", the ink renderer on "ink", the
 * laser renderer on "laser", each following resizes, then the frame loop over `slots` with its own
 * resize handler registered after theirs, so the canvases are resized before the loop redraws them.
 */
export function setupOverlayDrawing(win: OverlayWindow, slots: FrameSource): OverlayDrawing {
  const spot = new SpotlightRenderer(canvasById(win, "spot"), win);
  const ink = new InkRenderer(canvasById(win, "ink"), win);
  const laser = new LaserRenderer(canvasById(win, "laser"), win);
  const loop = new FrameLoop({
    requestFrame: (cb) => {
      win.requestAnimationFrame(cb);
    },
    slots,
    laser,
    ink,
    spot,
    screenSize: () => ({ w: win.innerWidth, h: win.innerHeight }),
  });
  win.addEventListener("resize", () => loop.handleResize());
  return { ink, laser, spot, loop };
}

function canvasById(win: OverlayWindow, id: string): HTMLCanvasElement {
  const el = win.document.getElementById(id);
  if (el === null || el.tagName !== "CANVAS") throw new Error(`canvas "${id}" missing`);
  return el as HTMLCanvasElement;
}
