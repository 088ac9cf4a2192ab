// The phone's presenter tools that need no page: its remembered settings, the second tap that
// confirms a slideshow action, the two-finger pinch that sizes the spotlight, and the long press
// that unlocks the pocket lock.
import { clampSpot, SPOT_DEFAULT, type Action } from "./wire";

export const PREFS_STORAGE_KEY = "zestrel.phone.tools";

export type Prefs = {
  /** Mirror the layout for the left thumb. */
  leftHand: boolean;
  /** Spotlight switched on (used only where the computer offers it). */
  spot: boolean;
  /** Spotlight radius, a fraction of the screen's shorter side. */
  spotR: number;
  /** The pocket lock is on. */
  locked: boolean;
};

export const DEFAULT_PREFS: Prefs = { leftHand: false, spot: false, spotR: SPOT_DEFAULT, locked: false };

export function loadPrefs(storage: Pick<Storage, "getItem"> | undefined): Prefs {
  let v: unknown;
  try {
    v = JSON.parse(storage?.getItem(PREFS_STORAGE_KEY) ?? "null");
  } catch {
    v = null;
  }
  const o = typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  const flag = (x: unknown, d: boolean) => (typeof x === "boolean" ? x : d);
  return {
    leftHand: flag(o.leftHand, DEFAULT_PREFS.leftHand),
    spot: flag(o.spot, DEFAULT_PREFS.spot),
    spotR: typeof o.spotR === "number" ? clampSpot(o.spotR) : DEFAULT_PREFS.spotR,
    locked: flag(o.locked, DEFAULT_PREFS.locked),
  };
}

export function savePrefs(storage: Pick<Storage, "setItem"> | undefined, p: Prefs): void {
  try {
    storage?.setItem(PREFS_STORAGE_KEY, JSON.stringify(p));
  } catch {
    // storage refused: the settings last as long as the page
  }
}

/** Actions that a stray tap must not set off: they ask for a second tap. */
export const CONFIRMED: ReadonlySet<Action> = new Set<Action>(["start", "start_here", "end"]);
export const CONFIRM_MS = 2000;

/**
 * The second tap: the first tap on a confirmed action arms it for CONFIRM_MS, a second tap on the
 * same action within that time goes. Another action's tap disarms the first.
 */
export class ConfirmGate {
  private armed: { a: Action; until: number } | undefined;

  constructor(private readonly now: () => number) {}

  /** "go": send it now; "armed": the button should ask for the second tap. */
  tap(a: Action): "go" | "armed" {
    const now = this.now();
    if (!CONFIRMED.has(a)) {
      this.armed = undefined;
      return "go";
    }
    if (this.armed && this.armed.a === a && now <= this.armed.until) {
      this.armed = undefined;
      return "go";
    }
    this.armed = { a, until: now + CONFIRM_MS };
    return "armed";
  }

  /** The action waiting for its second tap, if its time is not up. */
  get pending(): Action | undefined {
    return this.armed && this.now() <= this.armed.until ? this.armed.a : undefined;
  }

  disarm(): void {
    this.armed = undefined;
  }
}

type Point = { x: number; y: number };

/**
 * Two fingers on the pad: the spotlight's radius follows the change of their distance. Only the
 * first two fingers count; the page keeps the first finger's laser stream still while they pinch.
 */
export class Pinch {
  private readonly fingers = new Map<number, Point>();
  private start: { dist: number; r: number } | undefined;

  get active(): boolean {
    return this.start !== undefined;
  }

  /** A finger down; with the second one the pinch begins from radius r. Returns whether it began. */
  down(id: number, x: number, y: number, r: number): boolean {
    if (this.fingers.size >= 2 || this.fingers.has(id)) return false;
    this.fingers.set(id, { x, y });
    if (this.fingers.size < 2) return false;
    const dist = this.distance();
    // Two fingers at one spot give no scale to follow.
    if (dist < 1) {
      this.fingers.delete(id);
      return false;
    }
    this.start = { dist, r };
    return true;
  }

  /** A finger moved; during a pinch, the radius it asks for (held within range, two decimals). */
  move(id: number, x: number, y: number): number | undefined {
    const f = this.fingers.get(id);
    if (!f) return undefined;
    f.x = x;
    f.y = y;
    if (!this.start) return undefined;
    const r = (this.start.r * this.distance()) / this.start.dist;
    return Math.round(clampSpot(r) * 100) / 100;
  }

  /** A finger lifted; returns whether that ended a pinch. */
  up(id: number): boolean {
    if (!this.fingers.delete(id)) return false;
    const ended = this.start !== undefined;
    this.start = undefined;
    return ended;
  }

  has(id: number): boolean {
    return this.fingers.has(id);
  }

  reset(): void {
    this.fingers.clear();
    this.start = undefined;
  }

  private distance(): number {
    const both = [...this.fingers.values()];
    const a = both[0];
    const b = both[1];
    return a && b ? Math.hypot(a.x - b.x, a.y - b.y) : 0;
  }
}

export const UNLOCK_HOLD_MS = 1000;

/** The pocket lock opens only to a press held UNLOCK_HOLD_MS on its button; lifting earlier does nothing. */
export class HoldToUnlock {
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly unlock: () => void,
    private readonly setTimer: (cb: () => void, ms: number) => ReturnType<typeof setTimeout> = (cb, ms) => setTimeout(cb, ms),
    private readonly clearTimer: (t: ReturnType<typeof setTimeout>) => void = (t) => clearTimeout(t),
  ) {}

  get holding(): boolean {
    return this.timer !== undefined;
  }

  press(): void {
    if (this.timer !== undefined) return;
    this.timer = this.setTimer(() => {
      this.timer = undefined;
      this.unlock();
    }, UNLOCK_HOLD_MS);
  }

  release(): void {
    if (this.timer !== undefined) this.clearTimer(this.timer);
    this.timer = undefined;
  }
}
