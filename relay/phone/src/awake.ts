// Keeps the phone's screen on while it is in a talk: a Screen Wake Lock, taken again whenever the
// page becomes visible (the browser drops it whenever the page is hidden). A browser without one
// is reported once, so the page can ask the presenter to turn the screen lock off by hand.

/** The parts of the browser's wake lock API used here. */
export interface WakeLockLike {
  request(type: "screen"): Promise<{ released: boolean; release(): Promise<void>; addEventListener(type: "release", cb: () => void): void }>;
}

type Sentinel = Awaited<ReturnType<WakeLockLike["request"]>>;

export class ScreenAwake {
  private wanted = false;
  private sentinel: Sentinel | undefined;
  private pending = false;
  private told = false;

  constructor(
    private readonly api: WakeLockLike | undefined,
    private readonly visible: () => boolean,
    /** Called at most once: the screen cannot be kept on by the page. */
    private readonly unavailable: () => void,
  ) {}

  /** Whether the screen should stay on now. */
  want(on: boolean): void {
    this.wanted = on;
    if (on) this.take();
    else this.drop();
  }

  /** The page became visible again: the lock it had is gone, take a new one if it is wanted. */
  shown(): void {
    if (this.wanted) this.take();
  }

  get held(): boolean {
    return this.sentinel !== undefined && !this.sentinel.released;
  }

  private take(): void {
    if (!this.api) {
      this.tell();
      return;
    }
    if (this.held || this.pending || !this.visible()) return;
    this.pending = true;
    this.api.request("screen").then(
      (s) => {
        this.pending = false;
        this.sentinel = s;
        s.addEventListener("release", () => {
          if (this.sentinel === s) this.sentinel = undefined;
        });
        if (!this.wanted) this.drop();
      },
      (err: unknown) => {
        this.pending = false;
        // Refused by policy (an embedding page, a setting) is for good; a refusal because the page
        // was hidden or the battery is low is tried again at the next showing.
        if (err instanceof Error && err.name === "NotAllowedError" && this.visible()) this.tell();
      },
    );
  }

  private drop(): void {
    const s = this.sentinel;
    this.sentinel = undefined;
    if (s && !s.released) s.release().catch(() => {});
  }

  private tell(): void {
    if (this.told) return;
    this.told = true;
    this.unavailable();
  }
}
