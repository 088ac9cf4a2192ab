// The laser dot of one phone: where it heads, where it is drawn after smoothing, how opaque it is.
// The engine reads no clock; every time-dependent call gets the local time from its caller.

/** A view size in view pixels (CSS pixels of the overlay page). */
export interface ScreenSize {
  readonly w: number;
  readonly h: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface LaserOptions {
  /** Finger speed (pad units per second) at or below which the gain is `slowGain`. */
  slowSpeed: number;
  /** Finger speed at or above which the gain is `fastGain`. */
  fastSpeed: number;
  slowGain: number;
  fastGain: number;
  /** Duration of every fade-in, local milliseconds. */
  fadeInMs: number;
  /** Duration of every fade-out, local milliseconds. */
  fadeOutMs: number;
  /** Time constant of the exponential smoothing of the drawn position, milliseconds. */
  smoothingMs: number;
}

export const DEFAULT_LASER_OPTIONS: Readonly<LaserOptions> = Object.freeze({
  slowSpeed: 0.2,
  fastSpeed: 1.5,
  slowGain: 0.5,
  fastGain: 2,
  fadeInMs: 120,
  fadeOutMs: 250,
  smoothingMs: 25,
});

/** One frame of a dot: its place in view pixels and its opacity 0..1. */
export interface LaserFrame {
  readonly x: number;
  readonly y: number;
  readonly opacity: number;
}

/** Below this distance (view pixels) the smoothed position snaps onto the target, so the dot comes to rest. */
const SNAP_DISTANCE = 1e-5;

export function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

export class LaserEngine {
  /** A finger or the pen is down and drives the dot. */
  active = false;
  /** No finger is down, yet the dot stays shown. */
  held = false;
  keep = false;
  target: Point = { x: 0, y: 0 };
  pos: Point = { x: 0, y: 0 };
  /** The previous finger sample: pad coordinates as received (not clamped) and phone time. */
  last = { x: 0, y: 0, ts: 0 };
  fadeFrom = 0;
  fadeStart = 0;
  lastFrame: number | undefined = undefined;
  readonly options: Readonly<LaserOptions>;

  constructor(options: Partial<LaserOptions> = {}) {
    this.options = { ...DEFAULT_LASER_OPTIONS, ...options };
  }

  /** Gain for a finger speed in pad units per second. */
  gainForSpeed(s: number): number {
    const o = this.options;
    if (s <= o.slowSpeed) return o.slowGain;
    if (s >= o.fastSpeed) return o.fastGain;
    return o.slowGain + ((s - o.slowSpeed) / (o.fastSpeed - o.slowSpeed)) * (o.fastGain - o.slowGain);
  }

  /** The opacity shown at local time t. */
  opacityAt(t: number): number {
    const e = Math.max(0, t - this.fadeStart);
    if (this.active || this.held) {
      return this.fadeFrom + (1 - this.fadeFrom) * Math.min(1, e / this.options.fadeInMs);
    }
    return this.fadeFrom * (1 - Math.min(1, e / this.options.fadeOutMs));
  }

  down(x: number, y: number, ts: number, now: number, screen: ScreenSize): void {
    const o = this.opacityAt(now);
    if (!(this.keep && (this.held || this.active))) {
      const px = clamp(x, 0, 1) * screen.w;
      const py = clamp(y, 0, 1) * screen.h;
      this.target = { x: px, y: py };
      this.pos = { x: px, y: py };
    }
    this.last = { x, y, ts };
    this.active = true;
    this.held = false;
    this.fadeFrom = o;
    this.fadeStart = now;
  }

  move(x: number, y: number, ts: number, screen: ScreenSize): void {
    if (!this.active) return;
    const dx = x - this.last.x;
    const dy = y - this.last.y;
    const dt = Math.max(ts - this.last.ts, 1) / 1000;
    const g = this.gainForSpeed(Math.hypot(dx, dy) / dt);
    this.target = {
      x: clamp(this.target.x + dx * g * screen.w, 0, screen.w),
      y: clamp(this.target.y + dy * g * screen.h, 0, screen.h),
    };
    this.last = { x, y, ts };
  }

  up(now: number): void {
    if (!this.active) return;
    if (this.keep) {
      // The fade-in in progress carries on: the opacity formula is the same for active and held.
      this.active = false;
      this.held = true;
    } else {
      this.fadeOut(now);
    }
  }

  hold(now: number): void {
    this.fadeFrom = this.opacityAt(now);
    this.fadeStart = now;
    this.active = false;
    this.held = true;
  }

  release(now: number): void {
    if (this.active) this.up(now);
    else if (this.held && !this.keep) this.fadeOut(now);
  }

  penDown(now: number): void {
    this.fadeFrom = this.opacityAt(now);
    this.fadeStart = now;
    this.active = true;
    this.held = false;
  }

  /** The pen moved: the dot jumps there. The caller keeps the pen inside the view. */
  penTo(x: number, y: number): void {
    if (!this.active) return;
    this.target = { x, y };
    this.pos = { x, y };
  }

  clear(now: number): void {
    if (this.active || this.held) this.fadeOut(now);
  }

  setKeep(on: boolean, now: number): void {
    this.keep = on;
    if (!on && this.held) this.fadeOut(now);
  }

  frame(now: number, screen: ScreenSize): LaserFrame {
    if (this.lastFrame === undefined) {
      this.pos = { x: this.target.x, y: this.target.y };
    } else {
      const k = 1 - Math.exp(-Math.max(0, now - this.lastFrame) / this.options.smoothingMs);
      this.pos = { x: approach(this.pos.x, this.target.x, k), y: approach(this.pos.y, this.target.y, k) };
    }
    this.lastFrame = now;
    return {
      x: clamp(this.pos.x, 0, screen.w),
      y: clamp(this.pos.y, 0, screen.h),
      opacity: this.opacityAt(now),
    };
  }

  /** Where the dot is heading (not the smoothed place): a pen stroke starts there. */
  get position(): { x: number; y: number } {
    return { x: this.target.x, y: this.target.y };
  }

  get isActive(): boolean {
    return this.active;
  }

  private fadeOut(now: number): void {
    this.fadeFrom = this.opacityAt(now);
    this.fadeStart = now;
    this.active = false;
    this.held = false;
  }
}

function approach(from: number, to: number, k: number): number {
  const next = from + (to - from) * k;
  return Math.abs(to - next) < SNAP_DISTANCE ? to : next;
}
