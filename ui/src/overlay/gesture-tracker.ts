// What one phone's finger means: moving the laser dot, a tap, or drawing ink.
//
// Gesture windows (tap length, tap movement time, the windows after an up) are measured on the
// phone's clock, so network delay neither shortens nor stretches them. The deadlines handed to the
// page's timer are local: while no message arrives no phone time is seen. Each local deadline is
// longer than its phone-time window so that a message stamped inside the window still counts when
// it arrives a little late. The tracker owns no timer: it offers `nextDeadline` and expects `tick`.

import { clamp, type LaserEngine, type ScreenSize } from "./laser-engine";
import type { InkPoint } from "./ink-strokes";

export type GestureState = "idle" | "laser" | "waitTap" | "tapDown" | "waitDrag" | "drawing";

/** What the tracker needs of a slot's stroke list. */
export interface InkTarget {
  start(point: InkPoint): void;
  add(point: InkPoint): void;
  end(): void;
  undo(): unknown;
  clear(): unknown;
}

/** Longest tap, phone ms (down to up, and down to a move). */
export const TAP_MAX_MS = 250;
/** Movement (pad pixels) beyond which a touch is no tap. */
export const TAP_MAX_PAD_PX = 10;
/** Window after an up in which the next down counts, phone ms. */
export const WINDOW_MS = 800;
/** After a tap's down arrives: local deadline at which it is replayed as a laser touch. */
export const TAP_DEADLINE_MS = TAP_MAX_MS + 300;
/** After a tap's up arrives: local deadline at which the held dot is released. */
export const DRAG_DEADLINE_MS = WINDOW_MS + 150;
/** Per pad pixel of finger movement the pen moves this × (view width / pad width) view pixels. */
export const DRAW_GAIN = 0.6;
export const DEFAULT_PAD: Readonly<{ w: number; h: number }> = Object.freeze({ w: 360, h: 560 });

export class GestureTracker {
  readonly laser: LaserEngine;
  readonly ink: InkTarget;
  private st: GestureState = "idle";
  pad = { w: DEFAULT_PAD.w, h: DEFAULT_PAD.h };
  deadlineTs = 0;
  deadlineNow = 0;
  tap = { x: 0, y: 0, ts: 0 };
  finger = { x: 0, y: 0 };
  pen = { x: 0, y: 0 };
  clock = { ts: 0, now: 0 };
  screen: ScreenSize = { w: 1, h: 1 };

  constructor(laser: LaserEngine, ink: InkTarget) {
    this.laser = laser;
    this.ink = ink;
  }

  get state(): GestureState {
    return this.st;
  }

  /** The local time at which `tick` has something to do, or undefined when nothing waits. */
  get nextDeadline(): number | undefined {
    return this.st === "tapDown" || this.st === "waitDrag" ? this.deadlineNow : undefined;
  }

  down(x: number, y: number, ts: number, now: number, screen: ScreenSize): void {
    this.seen(ts, now);
    this.screen = { w: screen.w, h: screen.h };
    switch (this.st) {
      case "waitTap":
        if (ts <= this.deadlineTs) {
          // Held back: the laser sees this down only if it turns out not to be a tap.
          this.tap = { x, y, ts };
          this.deadlineNow = now + TAP_DEADLINE_MS;
          this.st = "tapDown";
        } else {
          this.laserDown(x, y, ts, now);
        }
        return;
      case "waitDrag":
        if (ts <= this.deadlineTs) {
          this.pen = this.laser.position;
          this.finger = { x, y };
          this.ink.start(this.pen);
          this.laser.penDown(now);
          this.st = "drawing";
        } else {
          this.laser.release(now);
          this.laserDown(x, y, ts, now);
        }
        return;
      case "drawing":
        this.endStroke(now);
        this.laserDown(x, y, ts, now);
        return;
      case "idle":
      case "laser":
      case "tapDown":
        this.laserDown(x, y, ts, now);
        return;
    }
  }

  move(x: number, y: number, ts: number, now: number, screen: ScreenSize): void {
    this.seen(ts, now);
    this.screen = { w: screen.w, h: screen.h };
    switch (this.st) {
      case "tapDown": {
        const dist = Math.hypot((x - this.tap.x) * this.pad.w, (y - this.tap.y) * this.pad.h);
        if (dist > TAP_MAX_PAD_PX || ts - this.tap.ts > TAP_MAX_MS) {
          this.replayTap(now);
          this.laser.move(x, y, ts, screen);
        }
        return;
      }
      case "drawing":
        this.penStep(x, y, screen);
        return;
      case "waitTap":
      case "waitDrag":
        return;
      case "idle":
      case "laser":
        // In idle the engine may still carry a touch that a reset left active.
        this.laser.move(x, y, ts, screen);
        return;
    }
  }

  /** `ts` undefined: the phone sent no time; it is estimated from the last one seen. */
  up(ts: number | undefined, now: number): void {
    const t = ts ?? this.clock.ts + (now - this.clock.now);
    this.seen(t, now);
    switch (this.st) {
      case "laser":
        this.laser.up(now);
        this.waitTap(t);
        return;
      case "tapDown":
        if (t - this.tap.ts <= TAP_MAX_MS) {
          this.laser.hold(now);
          this.deadlineTs = t + WINDOW_MS;
          this.deadlineNow = now + DRAG_DEADLINE_MS;
          this.st = "waitDrag";
        } else {
          this.replayTap(now);
          this.laser.up(now);
          this.waitTap(t);
        }
        return;
      case "drawing":
        this.endStroke(now);
        this.waitTap(t);
        return;
      case "idle":
        this.laser.up(now);
        return;
      case "waitTap":
      case "waitDrag":
        return;
    }
  }

  tick(now: number): void {
    if (now < this.deadlineNow) return;
    if (this.st === "waitDrag") {
      this.laser.release(now);
      this.st = "idle";
    } else if (this.st === "tapDown") {
      this.replayTap(now);
    }
  }

  /** Back to idle. A laser touch in progress stays active in the engine: its moves and up still reach it. */
  reset(now: number): void {
    if (this.st === "drawing") this.endStroke(now);
    else if (this.st === "waitDrag") this.laser.release(now);
    this.st = "idle";
  }

  undo(now: number): void {
    this.reset(now);
    this.ink.undo();
  }

  clearInk(now: number): void {
    this.reset(now);
    this.ink.clear();
  }

  setPad(w: number, h: number): void {
    if (Number.isFinite(w) && Number.isFinite(h) && w > 0 && h > 0) this.pad = { w, h };
  }

  private seen(ts: number, now: number): void {
    this.clock = { ts, now };
  }

  private laserDown(x: number, y: number, ts: number, now: number): void {
    this.laser.down(x, y, ts, now, this.screen);
    this.st = "laser";
  }

  /** The held-back down reaches the laser late: its own place and phone time, the current local time. */
  private replayTap(now: number): void {
    this.laserDown(this.tap.x, this.tap.y, this.tap.ts, now);
  }

  private waitTap(t: number): void {
    this.deadlineTs = t + WINDOW_MS;
    this.st = "waitTap";
  }

  private endStroke(now: number): void {
    this.ink.end();
    this.laser.up(now);
  }

  private penStep(x: number, y: number, screen: ScreenSize): void {
    const f = (DRAW_GAIN * screen.w) / this.pad.w;
    this.pen = {
      x: clamp(this.pen.x + (x - this.finger.x) * this.pad.w * f, 0, screen.w),
      y: clamp(this.pen.y + (y - this.finger.y) * this.pad.h * f, 0, screen.h),
    };
    this.finger = { x, y };
    this.ink.add(this.pen);
    this.laser.penTo(this.pen.x, this.pen.y);
  }
}
