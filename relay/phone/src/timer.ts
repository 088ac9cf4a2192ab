// The talk timer: a length, and the real time spent talking (the start's wall-clock time plus the
// time before the last pause), so that it runs on while the phone is locked, reloaded or
// reconnecting. It says which colour the digits take and which buzz is due; the page draws and
// buzzes. Each phone has its own, kept in its local storage.

export const MINUTE = 60_000;
/** The lengths offered with one tap, in minutes. */
export const QUICK_LENGTHS = [5, 10, 15, 20, 30, 45, 60] as const;
export const DEFAULT_LENGTH_MS = 20 * MINUTE;
/** A custom length: whole minutes from 1 to 10 hours. */
export const MAX_LENGTH_MIN = 600;
export const TIMER_STORAGE_KEY = "zestrel.phone.timer";

export type TimerColor = "green" | "orange" | "red";
export type TimerRun = "idle" | "running" | "paused";
/** What the phone says with its vibration: 5 min left, 1 min left, time is up, another minute over. */
export type Buzz = "five" | "one" | "zero" | "over";

export const BUZZ_PATTERNS: Record<Buzz, number[]> = {
  five: [300, 150, 300],
  one: [150, 100, 150, 100, 150],
  zero: [900],
  over: [80, 80, 80],
};

export type TimerData = {
  lengthMs: number;
  /** Wall-clock time the current run began; null while idle or paused. */
  startedAt: number | null;
  /** Time talked before the current run. */
  spentMs: number;
  /** The last mark already buzzed for (see markOf); a mark is buzzed once. */
  marked: number;
  /** Buzz once a minute over time. */
  overBuzz: boolean;
};

export type TimerView = {
  run: TimerRun;
  color: TimerColor;
  /** "20:00", "4:59", "0:00", "+1:23", "1:05:00". */
  text: string;
  over: boolean;
};

/**
 * The marks passed after `spent` of `length`: 0 none, 1 five minutes left, 2 one minute left,
 * 3 time is up, 3 + n n whole minutes over.
 */
export function markOf(lengthMs: number, spentMs: number): number {
  const left = lengthMs - spentMs;
  if (left > 5 * MINUTE) return 0;
  if (left > MINUTE) return 1;
  if (left > 0) return 2;
  return 3 + Math.floor(-left / MINUTE);
}

function clock(totalSeconds: number): string {
  const h = Math.floor(totalSeconds / 3600);
  const m = Math.floor((totalSeconds % 3600) / 60);
  const s = totalSeconds % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

export class TalkTimer {
  private d: TimerData;

  constructor(
    private readonly now: () => number = () => Date.now(),
    private readonly storage?: Pick<Storage, "getItem" | "setItem">,
  ) {
    this.d = load(storage) ?? { lengthMs: DEFAULT_LENGTH_MS, startedAt: null, spentMs: 0, marked: 0, overBuzz: true };
  }

  get data(): Readonly<TimerData> {
    return this.d;
  }

  get lengthMs(): number {
    return this.d.lengthMs;
  }

  get overBuzz(): boolean {
    return this.d.overBuzz;
  }

  /** Time talked so far; a wall clock set back never makes it go backwards past a pause. */
  spent(): number {
    const run = this.d.startedAt === null ? 0 : Math.max(0, this.now() - this.d.startedAt);
    return this.d.spentMs + run;
  }

  get run(): TimerRun {
    if (this.d.startedAt !== null) return "running";
    return this.d.spentMs > 0 ? "paused" : "idle";
  }

  view(): TimerView {
    const left = this.d.lengthMs - this.spent();
    const color: TimerColor = left > 5 * MINUTE ? "green" : left > MINUTE ? "orange" : "red";
    // Time left is shown rounded up (a run begins at its full length); time over rounded down.
    const over = left < 0;
    const text = over ? `+${clock(Math.floor(-left / 1000))}` : clock(Math.ceil(left / 1000));
    return { run: this.run, color, text, over };
  }

  start(): void {
    if (this.d.startedAt !== null) return;
    // The marks already behind when a run begins (a five-minute talk starts at "five left") are not buzzed.
    if (this.run === "idle") this.d.marked = markOf(this.d.lengthMs, 0);
    this.d.startedAt = this.now();
    this.save();
  }

  pause(): void {
    if (this.d.startedAt === null) return;
    this.d.spentMs = this.spent();
    this.d.startedAt = null;
    this.save();
  }

  reset(): void {
    this.d.startedAt = null;
    this.d.spentMs = 0;
    this.d.marked = 0;
    this.save();
  }

  /** A new length (whole minutes, 1 to MAX_LENGTH_MIN); marks it puts behind are not buzzed. */
  setLength(minutes: number): boolean {
    if (!Number.isInteger(minutes) || minutes < 1 || minutes > MAX_LENGTH_MIN) return false;
    this.d.lengthMs = minutes * MINUTE;
    this.d.marked = this.run === "idle" ? 0 : markOf(this.d.lengthMs, this.spent());
    this.save();
    return true;
  }

  setOverBuzz(on: boolean): void {
    this.d.overBuzz = on;
    this.save();
  }

  /**
   * The buzz due now, at most one: however many marks went by unseen (a locked phone), only the
   * latest is buzzed. Over-time minutes are passed silently when the over-time buzz is off.
   */
  due(): Buzz | undefined {
    if (this.d.startedAt === null) return undefined;
    const mark = markOf(this.d.lengthMs, this.spent());
    if (mark <= this.d.marked) return undefined;
    this.d.marked = mark;
    this.save();
    if (mark === 1) return "five";
    if (mark === 2) return "one";
    if (mark === 3) return "zero";
    return this.d.overBuzz ? "over" : undefined;
  }

  private save(): void {
    try {
      this.storage?.setItem(TIMER_STORAGE_KEY, JSON.stringify(this.d));
    } catch {
      // storage full or refused: the timer runs on in memory
    }
  }
}

function load(storage: Pick<Storage, "getItem"> | undefined): TimerData | undefined {
  let v: unknown;
  try {
    const raw = storage?.getItem(TIMER_STORAGE_KEY);
    if (!raw) return undefined;
    v = JSON.parse(raw);
  } catch {
    return undefined;
  }
  if (typeof v !== "object" || v === null) return undefined;
  const o = v as Record<string, unknown>;
  const finite = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
  if (
    !finite(o.lengthMs) ||
    o.lengthMs < MINUTE ||
    o.lengthMs > MAX_LENGTH_MIN * MINUTE ||
    !(o.startedAt === null || finite(o.startedAt)) ||
    !finite(o.spentMs) ||
    o.spentMs < 0 ||
    !finite(o.marked) ||
    typeof o.overBuzz !== "boolean"
  )
    return undefined;
  return { lengthMs: o.lengthMs, startedAt: o.startedAt as number | null, spentMs: o.spentMs, marked: o.marked, overBuzz: o.overBuzz };
}
