// The touch pad's side of the wire: positions normalised to the pad, the pad's size, and the
// stream of down/move/up frames with their sequence numbers.

export type Rect = { left: number; top: number; width: number; height: number };

export type TouchFrame =
  | { t: "down"; seq: number; x: number; y: number; ts: number }
  | { t: "move"; seq: number; x: number; y: number; ts: number }
  | { t: "up"; seq: number; ts: number };

function clamp01(v: number): number {
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

/** A point in the pad's units: 0 and 1 are its edges; outside points are held at the edge. */
export function normalise(clientX: number, clientY: number, rect: Rect): { x: number; y: number } {
  const x = rect.width > 0 ? (clientX - rect.left) / rect.width : 0;
  const y = rect.height > 0 ? (clientY - rect.top) / rect.height : 0;
  // Four decimals is a twentieth of a pixel on any phone; it keeps the frames short.
  return { x: round(clamp01(Number.isFinite(x) ? x : 0), 1e4), y: round(clamp01(Number.isFinite(y) ? y : 0), 1e4) };
}

/** The pad's size in CSS pixels as the wire takes it (1 to 10000), or undefined while it has none. */
export function padSize(rect: Rect): { w: number; h: number } | undefined {
  if (!(rect.width > 0 && rect.height > 0) || !Number.isFinite(rect.width) || !Number.isFinite(rect.height)) return undefined;
  const fit = (v: number) => Math.min(10000, Math.max(1, round(v, 10)));
  return { w: fit(rect.width), h: fit(rect.height) };
}

/** The phone's event time in milliseconds (tenths kept), never negative. */
export function phoneTime(ms: number): number {
  return Number.isFinite(ms) && ms > 0 ? round(ms, 10) : 0;
}

function round(v: number, scale: number): number {
  return Math.round(v * scale) / scale;
}

/**
 * One finger at a time: the first pointer down owns the pad until it lifts; other fingers are
 * ignored. Moves go out at once, but at most one per animation frame: a second move inside the
 * same frame waits for the next frame (only its latest position is sent), so a fast touch panel
 * cannot flood the link while the usual one-move-per-frame case gets no added delay.
 */
export class TouchStream {
  /** Sequence number of the last touch frame; the first one sent is 1. */
  seq = 0;
  private active: number | undefined;
  private sentThisFrame = false;
  private pending: { x: number; y: number; ts: number } | undefined;
  private frameRequested = false;

  constructor(
    private readonly emit: (frame: TouchFrame) => void,
    private readonly requestFrame: (cb: () => void) => void,
  ) {}

  get touching(): boolean {
    return this.active !== undefined;
  }

  down(pointerId: number, x: number, y: number, ts: number): void {
    if (this.active !== undefined) return;
    this.active = pointerId;
    this.pending = undefined;
    this.emit({ t: "down", seq: ++this.seq, x, y, ts });
    this.markSent();
  }

  move(pointerId: number, x: number, y: number, ts: number): void {
    if (pointerId !== this.active) return;
    if (this.sentThisFrame) {
      this.pending = { x, y, ts };
      return;
    }
    this.emit({ t: "move", seq: ++this.seq, x, y, ts });
    this.markSent();
  }

  up(pointerId: number, ts: number): void {
    if (pointerId !== this.active) return;
    this.flush();
    this.active = undefined;
    this.emit({ t: "up", seq: ++this.seq, ts });
  }

  /** The finger no longer counts (the pad was locked under it): it lifts where it was last sent. */
  cancel(ts: number): void {
    if (this.active !== undefined) this.up(this.active, ts);
  }

  /** Forget the finger without sending anything (the link was lost or replaced). */
  reset(): void {
    this.active = undefined;
    this.pending = undefined;
  }

  private flush(): void {
    const p = this.pending;
    this.pending = undefined;
    if (p && this.active !== undefined) this.emit({ t: "move", seq: ++this.seq, x: p.x, y: p.y, ts: p.ts });
  }

  private markSent(): void {
    this.sentThisFrame = true;
    if (this.frameRequested) return;
    this.frameRequested = true;
    this.requestFrame(() => {
      this.frameRequested = false;
      this.sentThisFrame = false;
      if (this.pending) {
        this.flush();
        this.markSent();
      }
    });
  }
}
