// The demonstration of the drawing gesture on the pad. It appears by itself once the phone is
// connected, on a phone that has not seen it (remembered in local storage), and goes at the first
// touch on the pad or after a few rounds of its animation; either way it does not come by itself
// again. The pad's "?" replays it at any time.

export const GESTURE_HINT_KEY = "zestrel.phone.gestureHintSeen";
/** Two rounds of the 4.8 s animation. */
export const GESTURE_HINT_MS = 9600;

export type HintStorage = Pick<Storage, "getItem" | "setItem">;

export class GestureHint {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private done: boolean;

  constructor(
    private readonly show: (visible: boolean) => void,
    private readonly storage: HintStorage | undefined,
    // Called as methods of this object: the browser's own timer functions are wrapped, since they
    // refuse to run with another `this`.
    private readonly setTimer: (cb: () => void, ms: number) => ReturnType<typeof setTimeout> = (cb, ms) => setTimeout(cb, ms),
    private readonly clearTimer: (t: ReturnType<typeof setTimeout>) => void = (t) => clearTimeout(t),
  ) {
    this.done = readSeen(storage);
  }

  /** The phone is connected: show the demonstration if it has not been seen. */
  connected(): void {
    if (this.done || this.timer !== undefined) return;
    this.show(true);
    this.timer = this.setTimer(() => this.dismiss(), GESTURE_HINT_MS);
  }

  /** The "?": show it again from its start, whether or not it was seen. */
  replay(): void {
    if (this.timer !== undefined) this.clearTimer(this.timer);
    this.show(true);
    this.timer = this.setTimer(() => this.dismiss(), GESTURE_HINT_MS);
  }

  /** A touch on the pad, or the link went away: the demonstration ends for good once it was shown. */
  dismiss(): void {
    if (this.timer === undefined) return;
    this.clearTimer(this.timer);
    this.timer = undefined;
    this.done = true;
    this.show(false);
    try {
      this.storage?.setItem(GESTURE_HINT_KEY, "1");
    } catch {
      // private mode or full storage: it shows again next time, which is harmless
    }
  }
}

function readSeen(storage: HintStorage | undefined): boolean {
  try {
    return storage?.getItem(GESTURE_HINT_KEY) === "1";
  } catch {
    return false;
  }
}
