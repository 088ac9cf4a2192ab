// The relay session with one phone: pairing code and resume handling, the phone's arrival, absence
// and return, ordering of its touch messages into slot 1's pointer, slide commands, the keep
// setting and the ink count. Every change of state goes out as a new ViewState.
import {
  parseJsonObject,
  phonePageUrl,
  singleEndpointUrl,
  validatePhoneMessage,
  validateRelayMessage,
  type ActionName,
  type DesktopMessage,
  type OfferMessage,
  type PhoneMessage,
  type RelayMessage,
  type SessionMessage,
  type SlideDir,
} from "../messages";
import type { PointerSink } from "./pointer-sink";
import { RelaySocket, type RelaySocketOptions } from "./relay-socket";
import { buildView, type StatusWord, type ViewState } from "./view-state";

/** How many slide ids are remembered to drop repeats. */
export const SEEN_SLIDES_LIMIT = 100;

/** What the page controller uses of a session, whichever mode it runs. */
export interface RelaySession {
  onView: (view: ViewState) => void;
  onSlide: (dir: SlideDir) => void;
  onKeep: (on: boolean) => void;
  /** A phone asked for a screen or slideshow action (repeats of an id dropped); no slide change. */
  onAction: (action: ActionName) => void;
  /** The relay gave a session (fresh or resumed): the desktop's offer is due on it. */
  onOfferDue: () => void;
  readonly current: ViewState;
  start(): void;
  stop(): void;
  end(): void;
  setKeep(on: boolean): void;
  slideChangedLocally(): void;
  /** Sends what this desktop offers, while the socket is open. */
  sendOffer(offer: OfferMessage): void;
  url(): string;
}

const noop = (): void => {};

/**
 * Remembers a slide id in a window of the last `SEEN_SLIDES_LIMIT` ids, oldest first.
 * Gives false when the id is already in the window (a repeat to ignore).
 */
export function rememberSlide(seen: string[], id: string): boolean {
  if (seen.includes(id)) return false;
  seen.push(id);
  if (seen.length > SEEN_SLIDES_LIMIT) seen.shift();
  return true;
}

export class SingleSession implements RelaySession {
  readonly relayWs: string;
  readonly phoneUrl: string;
  readonly pointer: PointerSink;

  onView: (view: ViewState) => void = noop;
  onSlide: (dir: SlideDir) => void = noop;
  onKeep: (on: boolean) => void = noop;
  onAction: (action: ActionName) => void = noop;
  onOfferDue: () => void = noop;

  readonly sock: RelaySocket;
  code: string | undefined = undefined;
  resume: string | undefined = undefined;
  /** A phone has paired in this session. */
  paired = false;
  lastSeq = -1;
  /** The last slide ids acted on, oldest first. */
  readonly seenSlides: string[] = [];
  /** The last action ids acted on, oldest first. */
  readonly seenActs: string[] = [];
  keep = false;
  /** The ink count last given by the page controller. */
  inkCount = 0;
  view: ViewState = buildView("connecting", undefined, undefined, false);

  constructor(relayWs: string, phoneUrl: string, pointer: PointerSink, options?: RelaySocketOptions) {
    this.relayWs = relayWs;
    this.phoneUrl = phoneUrl;
    this.pointer = pointer;
    this.sock = new RelaySocket(() => this.url(), options);
    this.sock.onMessage = (text) => this.handle(text);
    this.sock.onDown = () => {
      this.clearPointer();
      this.set("offline");
    };
  }

  get current(): ViewState {
    return this.view;
  }

  start(): void {
    this.sock.start();
  }

  stop(): void {
    this.sock.stop();
  }

  end(): void {
    this.send({ t: "end" });
    this.sock.stop();
  }

  setKeep(on: boolean): void {
    this.keep = on;
    this.set(this.view.status);
    this.onKeep(on);
    this.send({ t: "keep", on });
  }

  setInkCount(n: number): void {
    if (n === this.inkCount) return;
    this.inkCount = n;
    this.send({ t: "ink", n });
  }

  slideChangedLocally(): void {
    this.slideClearing();
  }

  sendOffer(offer: OfferMessage): void {
    this.send(offer);
  }

  disconnectPhone(): void {
    this.send({ t: "end" });
    this.fresh();
  }

  url(): string {
    return singleEndpointUrl(this.relayWs, this.code, this.resume);
  }

  /** One incoming text frame: a phone message, a relay message, or nothing to act on. */
  handle(text: string): void {
    const obj = parseJsonObject(text);
    if (obj === undefined) return;
    const phone = validatePhoneMessage(obj);
    if (phone !== undefined) {
      this.onPhone(phone);
      return;
    }
    const relay = validateRelayMessage(obj);
    if (relay !== undefined) this.onRelay(relay);
  }

  private onPhone(m: PhoneMessage): void {
    switch (m.t) {
      case "move":
        if (m.seq <= this.lastSeq) return;
        this.lastSeq = m.seq;
        this.pointer.move(m.x, m.y, m.ts);
        return;
      case "down":
        if (m.seq <= this.lastSeq) return;
        this.lastSeq = m.seq;
        this.pointer.down(m.x, m.y, m.ts);
        return;
      case "up":
        if (m.seq <= this.lastSeq) return;
        this.lastSeq = m.seq;
        this.pointer.up(m.ts);
        return;
      case "slide":
        if (!rememberSlide(this.seenSlides, m.id)) return;
        this.slideClearing();
        this.onSlide(m.dir);
        return;
      case "act":
        // Blanking the screen or starting the show leaves the ink of the slide alone, but the
        // spotlight goes as at a slide change: the screen behind it changes.
        if (!rememberSlide(this.seenActs, m.id)) return;
        this.hideSpotlight();
        this.onAction(m.a);
        return;
      case "keep":
        this.setKeep(m.on);
        return;
      case "pad":
        this.pointer.pad(m.w, m.h);
        return;
      case "undo":
        this.pointer.undo();
        return;
      case "clear_ink":
        this.pointer.clearInk();
        return;
      case "spot":
        this.pointer.spot(m.on, m.r);
        return;
    }
  }

  private onRelay(m: RelayMessage): void {
    switch (m.t) {
      case "session":
        this.onSession(m);
        this.onOfferDue();
        return;
      case "paired":
        this.paired = true;
        this.phoneIsHere();
        return;
      case "peer_back":
        this.phoneIsHere();
        return;
      case "peer_left":
        this.clearPointer();
        this.set("phone_away");
        return;
      case "peer_gone":
        // The session is left behind for good: end it, so that nothing (a phone coming back
        // with the old link) can join it and then wait for a computer that never returns.
        this.send({ t: "end" });
        this.fresh();
        return;
      case "error":
        this.fresh();
        return;
    }
  }

  private onSession(m: SessionMessage): void {
    const resumed = m.code === this.code && this.resume !== undefined;
    // A session with another code is a new one, in which no phone has paired yet; keeping the
    // old flag would hide "waiting" after a later resume of that new session.
    if (!resumed) this.paired = false;
    this.code = m.code;
    this.resume = m.resume;
    const pairUrl = phonePageUrl(this.phoneUrl, m.code, m.token);
    if (resumed && this.paired) {
      // The phone's state is reported by the relay's next message; until then the status stays.
      this.view = buildView(this.view.status, m.code, pairUrl, this.keep);
      return;
    }
    this.set("waiting", m.code, pairUrl);
  }

  private phoneIsHere(): void {
    this.lastSeq = -1;
    this.set("paired");
    this.send({ t: "keep", on: this.keep });
    this.send({ t: "ink", n: this.inkCount });
  }

  /** Abandons the session and opens a new one on the fresh endpoint. */
  private fresh(): void {
    this.code = undefined;
    this.resume = undefined;
    this.paired = false;
    this.clearPointer();
    // The phone is gone for good; the next one starts without a spotlight.
    this.pointer.spot(false);
    this.set("connecting", undefined, undefined);
    this.sock.restart();
  }

  private slideClearing(): void {
    if (this.keep) this.pointer.clear();
    this.pointer.clearInk();
    this.hideSpotlight();
  }

  /** On a slide change: the spotlight's darkening goes at once and comes back at the next touch. */
  private hideSpotlight(): void {
    this.pointer.hideSpot();
  }

  private clearPointer(): void {
    this.pointer.clear();
    this.pointer.clearInk();
    this.pointer.hideSpot();
  }

  /** Publishes a new view with this status; code and pairing URL stay unless given (arguments present). */
  private set(status: StatusWord, ...codeAndUrl: [] | [string | undefined, string | undefined]): void {
    const [code, pairUrl] = codeAndUrl.length === 0 ? [this.view.code, this.view.pairUrl] : codeAndUrl;
    this.view = buildView(status, code, pairUrl, this.keep);
    this.onView(this.view);
  }

  private send(message: DesktopMessage): boolean {
    return this.sock.send(message);
  }
}
