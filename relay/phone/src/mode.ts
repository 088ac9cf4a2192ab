// What the computer makes of the finger right now — pointing, the dot held, or drawing — worked out
// on the phone by the computer's own gesture recogniser, fed the very touch frames the page sends.
// The phone's frames arrive here at once, so its windows and deadlines run as on a computer whose
// messages arrive without delay.
import { GestureTracker } from "../../../ui/src/overlay/gesture-tracker";
import { LaserEngine } from "../../../ui/src/overlay/laser-engine";
import type { TouchFrame } from "./pad";

export type PadMode = "pointing" | "held" | "drawing";

/** A stand-in view size: the mode does not depend on it. */
const VIEW = { w: 1920, h: 1080 } as const;

/** The recogniser wants a stroke list; the phone keeps no strokes, the computer does. */
const NO_INK = { start() {}, add() {}, end() {}, undo() {}, clear() {} };

export function modeOf(state: GestureTracker["state"]): PadMode {
  return state === "drawing" ? "drawing" : state === "waitDrag" ? "held" : "pointing";
}

export class PadModeWatch {
  private readonly tracker = new GestureTracker(new LaserEngine(), NO_INK);
  private timer: ReturnType<typeof setTimeout> | undefined;
  private shown: PadMode = "pointing";

  constructor(
    private readonly onMode: (mode: PadMode) => void,
    private readonly now: () => number,
    private readonly setTimer: (cb: () => void, ms: number) => ReturnType<typeof setTimeout> = (cb, ms) => setTimeout(cb, ms),
    private readonly clearTimer: (t: ReturnType<typeof setTimeout>) => void = (t) => clearTimeout(t),
  ) {}

  get mode(): PadMode {
    return this.shown;
  }

  /** One frame as it went to the computer. */
  frame(f: TouchFrame): void {
    const now = this.now();
    if (f.t === "down") this.tracker.down(f.x, f.y, f.ts, now, VIEW);
    else if (f.t === "move") this.tracker.move(f.x, f.y, f.ts, now, VIEW);
    else this.tracker.up(f.ts, now);
    this.settle();
  }

  pad(w: number, h: number): void {
    this.tracker.setPad(w, h);
  }

  /** Undo, clearing the ink, a slide change or a new join: the computer starts the gesture afresh. */
  reset(): void {
    this.tracker.reset(this.now());
    this.settle();
  }

  private settle(): void {
    if (this.timer !== undefined) this.clearTimer(this.timer);
    this.timer = undefined;
    const deadline = this.tracker.nextDeadline;
    if (deadline !== undefined) {
      this.timer = this.setTimer(() => {
        this.timer = undefined;
        this.tracker.tick(this.now());
        this.settle();
      }, Math.max(0, deadline - this.now()));
    }
    const mode = modeOf(this.tracker.state);
    if (mode !== this.shown) {
      this.shown = mode;
      this.onMode(mode);
    }
  }
}
