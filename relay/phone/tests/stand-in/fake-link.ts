// A stand-in for the phone's link to the relay, bundled into the page in place of the real one for
// the state tests and screenshots: the test puts it in any state and answers its slide presses.
// It is reachable from the test as `window.__link`.
import type { LinkState } from "../../src/link";
import type { Action, Offer, Welcome } from "../../src/wire";

export type { LinkState };

export type Answer = "ok" | "fail" | "hold";

export class PhoneLink {
  state: LinkState = { kind: "connecting" };
  welcome: Welcome | undefined;
  keep = false;
  ink = 0;
  offer: Offer | undefined;

  onState: (s: LinkState) => void = () => {};
  onWelcome: (w: Welcome) => void = () => {};
  onKeep: (on: boolean) => void = () => {};
  onInk: (n: number) => void = () => {};
  onOffer: (o: Offer | undefined) => void = () => {};

  /** Everything the page sent, slide presses included, oldest first. */
  readonly sent: object[] = [];
  /** Presses waiting for the test to settle them (answer "hold"). */
  readonly held: Array<(ok: boolean) => void> = [];
  starts = 0;
  left = false;
  /** How slide presses are answered: went through, did not, or left to the test. */
  answer: Answer = "ok";

  constructor(readonly options: unknown) {
    (window as unknown as { __link: PhoneLink }).__link = this;
  }

  get ready(): boolean {
    return this.state.kind === "connected";
  }

  start(): void {
    this.starts++;
  }

  send(msg: object): boolean {
    if (!this.ready) return false;
    this.sent.push(msg);
    return true;
  }

  slide(dir: "next" | "prev", done: (ok: boolean) => void): boolean {
    return this.press({ t: "slide", dir }, done);
  }

  act(a: Action, done: (ok: boolean) => void): boolean {
    return this.press({ t: "act", a }, done);
  }

  private press(msg: object, done: (ok: boolean) => void): boolean {
    if (!this.ready) return false;
    this.sent.push(msg);
    if (this.answer === "hold") this.held.push(done);
    else {
      const ok = this.answer === "ok";
      setTimeout(() => done(ok), 0);
    }
    return true;
  }

  leave(): void {
    this.left = true;
  }

  // ---- driven by the test ----

  set(s: LinkState): void {
    this.state = s;
    this.onState(s);
  }

  join(w: Partial<Welcome> = {}): void {
    const welcome: Welcome = { t: "welcome", room: false, slot: 1, color: "#FF3B30", presume: "p".repeat(22), keep: false, ink: 0, ...w };
    this.welcome = welcome;
    this.keep = welcome.keep;
    this.ink = welcome.ink;
    this.set({ kind: "connected" });
    this.onWelcome(welcome);
    this.onKeep(welcome.keep);
    this.onInk(welcome.ink);
    // As the relay does: the computer's offer comes right after every welcome, when it made one.
    this.offer = undefined;
    this.onOffer(undefined);
  }

  setOffer(o: Omit<Offer, "t">): void {
    this.offer = { t: "offer", ...o };
    this.onOffer(this.offer);
  }

  setInk(n: number): void {
    this.ink = n;
    this.onInk(n);
  }
}
