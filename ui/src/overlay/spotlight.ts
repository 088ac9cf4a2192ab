// The spotlight: a phone may ask that the whole screen be darkened except a clear circle around its
// laser dot. This module holds each slot's spotlight setting and the geometry of the darkened layer
// (where the circles are, how large, how soft their edges); drawing it is the renderer's job.
//
// All phones' circles share one darkened layer. The layer's darkness follows the brightest
// spotlighted dot, and each circle is cut as deep as its dot is bright relative to that one, so a
// dot fading out closes its circle while the others stay open, and when every dot fades the
// darkening fades with them.

import type { ScreenSize } from "./laser-engine";
import { SPOT_RADIUS_MAX, SPOT_RADIUS_MIN } from "../messages/protocol";

/** Opacity of the darkening while a spotlighted dot shows at full opacity. */
export const SPOT_DARKNESS = 0.7;
/** Width of a circle's soft edge, as a fraction of its radius; the edge is centred on the radius. */
export const SPOT_EDGE = 0.2;
/** The radius a phone starts with, as a fraction of the screen's shorter side. */
export const SPOT_DEFAULT_RADIUS = 0.15;

/**
 * One slot's spotlight: the phone's setting (`on`, `r`) and whether the darkening is held back until
 * the phone's next touch (after a slide change or the phone leaving).
 */
export class SpotState {
  private enabled = false;
  private radius = SPOT_DEFAULT_RADIUS;
  private waiting = false;

  get on(): boolean {
    return this.enabled;
  }

  /** The circle's radius as a fraction of the screen's shorter side. */
  get r(): number {
    return this.radius;
  }

  /** The setting from the phone; a radius outside the allowed range is brought into it. */
  set(on: boolean, r: number = this.radius): void {
    this.enabled = on;
    if (Number.isFinite(r)) this.radius = clamp(r, SPOT_RADIUS_MIN, SPOT_RADIUS_MAX);
  }

  /** Removes the darkening until the next touch; the setting stays. */
  hide(): void {
    this.waiting = true;
  }

  /** A finger touched the phone's pad: the darkening may show again. */
  touched(): void {
    this.waiting = false;
  }

  /** Whether the darkening shows for this slot while its dot shows. */
  get shown(): boolean {
    return this.enabled && !this.waiting;
  }
}

/** One spotlighted dot: its smoothed position (view pixels), opacity, and radius fraction. */
export interface SpotInput {
  readonly x: number;
  readonly y: number;
  readonly opacity: number;
  readonly r: number;
}

/** One clear circle, view pixels. */
export interface SpotCircle {
  readonly x: number;
  readonly y: number;
  /** Where the darkness is half cut away: r × the screen's shorter side. */
  readonly radius: number;
  /** Fully cut within this distance of the centre. */
  readonly inner: number;
  /** Not cut at all from this distance on. */
  readonly outer: number;
  /** How much of the darkness the circle's middle removes, 0 to 1. */
  readonly depth: number;
}

/** The darkened layer: opacity of the darkening, and its circles in slot order. */
export interface SpotLayer {
  readonly darkness: number;
  readonly circles: readonly SpotCircle[];
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

/** The circle's radius in view pixels: r (brought into its range) × the screen's shorter side. */
export function spotRadius(r: number, screen: ScreenSize): number {
  return clamp(r, SPOT_RADIUS_MIN, SPOT_RADIUS_MAX) * Math.min(screen.w, screen.h);
}

/**
 * The darkened layer for these dots, or undefined when no dot shows (nothing is drawn then).
 * Positions are kept on the screen; a dot of opacity 0 or less has no circle.
 */
export function spotlightLayer(spots: readonly SpotInput[], screen: ScreenSize): SpotLayer | undefined {
  let brightest = 0;
  for (const s of spots) if (s.opacity > brightest) brightest = s.opacity;
  if (!(brightest > 0)) return undefined;
  brightest = Math.min(1, brightest);
  const circles: SpotCircle[] = [];
  for (const s of spots) {
    if (!(s.opacity > 0)) continue;
    const radius = spotRadius(s.r, screen);
    circles.push({
      x: clamp(s.x, 0, screen.w),
      y: clamp(s.y, 0, screen.h),
      radius,
      inner: radius * (1 - SPOT_EDGE / 2),
      outer: radius * (1 + SPOT_EDGE / 2),
      depth: Math.min(1, s.opacity / brightest),
    });
  }
  return { darkness: SPOT_DARKNESS * brightest, circles };
}

/** How much of the darkness one circle removes at a point: full inside, falling linearly across the edge. */
export function circleCut(c: SpotCircle, x: number, y: number): number {
  const d = Math.hypot(x - c.x, y - c.y);
  if (d <= c.inner) return c.depth;
  if (d >= c.outer) return 0;
  return c.depth * ((c.outer - d) / (c.outer - c.inner));
}

/** The darkening's opacity at a point of the view: each circle removes its share of what is left. */
export function darknessAt(layer: SpotLayer, x: number, y: number): number {
  let a = layer.darkness;
  for (const c of layer.circles) a *= 1 - circleCut(c, x, y);
  return a;
}

/** Whether two layers are the same picture. */
export function sameLayer(a: SpotLayer | undefined, b: SpotLayer | undefined): boolean {
  if (a === undefined || b === undefined) return a === b;
  if (a.darkness !== b.darkness || a.circles.length !== b.circles.length) return false;
  for (let i = 0; i < a.circles.length; i++) {
    const p = a.circles[i]!;
    const q = b.circles[i]!;
    if (p.x !== q.x || p.y !== q.y || p.radius !== q.radius || p.depth !== q.depth) return false;
  }
  return true;
}
