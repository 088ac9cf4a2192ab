// One slot's ink: strokes in the order they were started, with a version that tells the renderer
// when to redraw. Only the open stroke may hold fewer than 2 points; a stroke closed with fewer
// is removed at once.

export interface InkPoint {
  readonly x: number;
  readonly y: number;
}

export type Stroke = InkPoint[];

/** Points closer than this (view pixels) to the previous one add nothing visible and are skipped. */
const MIN_STEP = 0.5;

export class InkStrokes {
  private readonly list: Stroke[] = [];
  private open = false;
  private ver = 0;

  /** The stroke list itself, not a copy: readers must not change it. */
  get strokes(): readonly (readonly InkPoint[])[] {
    return this.list;
  }

  /** Strokes with at least 2 points. */
  get count(): number {
    const n = this.list.length;
    const lastStroke = this.list[n - 1];
    return lastStroke !== undefined && lastStroke.length < 2 ? n - 1 : n;
  }

  get drawing(): boolean {
    return this.open;
  }

  get version(): number {
    return this.ver;
  }

  start(point: InkPoint): void {
    this.end();
    this.list.push([{ x: point.x, y: point.y }]);
    this.open = true;
    this.ver += 1;
  }

  add(point: InkPoint): void {
    if (!this.open) return;
    const stroke = this.list[this.list.length - 1];
    if (stroke === undefined) return;
    const prev = stroke[stroke.length - 1];
    if (prev !== undefined && Math.hypot(point.x - prev.x, point.y - prev.y) < MIN_STEP) return;
    stroke.push({ x: point.x, y: point.y });
    this.ver += 1;
  }

  end(): void {
    if (!this.open) return;
    this.open = false;
    const stroke = this.list[this.list.length - 1];
    if (stroke !== undefined && stroke.length < 2) {
      this.list.pop();
      this.ver += 1;
    }
  }

  /** Removes the last stroke; false when there was none. */
  undo(): boolean {
    this.end();
    if (this.list.length === 0) return false;
    this.list.pop();
    this.ver += 1;
    return true;
  }

  /** Removes all strokes; false when there were none. */
  clear(): boolean {
    this.end();
    if (this.list.length === 0) return false;
    this.list.length = 0;
    this.ver += 1;
    return true;
  }
}
