// The relay session for a room of up to five phones, one per slot: per-phone records and touch
// ordering, routing to each slot's pointer, room-wide keep and slide handling, per-slot ink counts,
// and a status derived from the phone records.
import {
  SLOTS,
  isSlot,
  parseRoomMessage,
  phonePageUrl,
  roomEndpointUrl,
  type ActionName,
  type DesktopMessage,
  type OfferMessage,
  type PhoneMessage,
  type SessionMessage,
  type Slot,
  type SlideDir,
} from "../messages";
import type { PointerSink } from "./pointer-sink";
import { RelaySocket, systemTimers, type RelaySocketOptions, type RelayTimers } from "./relay-socket";
import { rememberSlide, type RelaySession } from "./single-session";
import { buildView, type StatusWord, type ViewPhone, type ViewState } from "./view-state";

export type { RelaySession } from "./single-session";

/** How long the view waits for the first "joined" after a resumed session before publishing. */
export const RESUME_PUBLISH_DELAY_MS = 1000;

/** One phone the room knows. */
export interface RoomPhone {
  /** The phone has dropped and may come back. */
  away: boolean;
  /** `seq` of the last touch message accepted from this phone. */
  lastSeq: number;
  /** Ink stroke count of this slot last given by the page controller. */
  ink: number;
}

const noop = (): void => {};

export class MultiSession implements RelaySession {
  readonly relayWs: string;
  readonly phoneUrl: string;
  readonly sinkFor: (slot: Slot) => PointerSink;

  onView: (view: ViewState) => void = noop;
  onSlide: (dir: SlideDir) => void = noop;
  onKeep: (on: boolean) => void = noop;
  onAction: (action: ActionName) => void = noop;
  onOfferDue: () => void = noop;

  readonly sock: RelaySocket;
  code: string | undefined = undefined;
  resume: string | undefined = undefined;
  /** The room-wide keep setting. */
  keep = false;
  /** The last slide ids acted on, from all phones together, oldest first. */
  readonly seenSlides: string[] = [];
  /** The last action ids acted on, from all phones together, oldest first. */
  readonly seenActs: string[] = [];
  readonly phones = new Map<Slot, RoomPhone>();
  resumeTimer: unknown = undefined;
  view: ViewState = buildView("connecting", undefined, undefined, false, []);

  private readonly timers: RelayTimers;

  constructor(
    relayWs: string,
    phoneUrl: string,
    sinkFor: (slot: Slot) => PointerSink,
    options?: RelaySocketOptions,
  ) {
    this.relayWs = relayWs;
    this.phoneUrl = phoneUrl;
    this.sinkFor = sinkFor;
    this.timers = options?.timers ?? systemTimers;
    this.sock = new RelaySocket(() => this.url(), options);
    this.sock.onMessage = (text) => this.handle(text);
    this.sock.onDown = () => {
      // A deferred publication belongs to the link that just went away; firing later it would
      // cover "offline" with a status derived from a room that is not reachable.
      this.cancelResumeTimer();
      for (const slot of this.knownSlots()) this.clearSlot(slot);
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
    this.cancelResumeTimer();
    this.sock.stop();
  }

  end(): void {
    this.cancelResumeTimer();
    this.send({ t: "end" });
    this.sock.stop();
  }

  setKeep(on: boolean): void {
    this.keep = on;
    this.set(this.view.status);
    this.onKeep(on);
    this.send({ t: "keep", on });
  }

  /** Reports a slot's ink count when it changed; a number that is not a known slot is ignored. */
  setInkCount(slot: number, n: number): void {
    if (!isSlot(slot)) return;
    const phone = this.phones.get(slot);
    if (phone === undefined || phone.ink === n) return;
    phone.ink = n;
    this.send({ t: "ink", s: slot, n });
  }

  slideChangedLocally(): void {
    this.slideClearing();
  }

  sendOffer(offer: OfferMessage): void {
    this.send(offer);
  }

  /** Asks the relay to disconnect every phone; they leave the room when it reports them "gone". */
  disconnectAll(): void {
    this.send({ t: "kick" });
  }

  url(): string {
    return roomEndpointUrl(this.relayWs, this.code, this.resume);
  }

  /** The slots that have a phone record, ascending. */
  knownSlots(): Slot[] {
    const known: Slot[] = [];
    for (const slot of SLOTS) if (this.phones.has(slot)) known.push(slot);
    return known;
  }

  /** One incoming text frame of the room endpoint. */
  handle(text: string): void {
    const m = parseRoomMessage(text);
    if (m === undefined) return;
    switch (m.t) {
      case "phone":
        this.onPhone(m.s, m.m);
        return;
      case "session":
        this.onSession(m);
        this.onOfferDue();
        return;
      case "joined":
        this.phones.set(m.slot, { away: false, lastSeq: -1, ink: 0 });
        this.sendToSlot(m.slot);
        this.publish();
        return;
      case "left": {
        const phone = this.phones.get(m.slot);
        if (phone === undefined) return;
        phone.away = true;
        this.clearSlot(m.slot);
        this.publish();
        return;
      }
      case "back": {
        const phone = this.phones.get(m.slot);
        if (phone === undefined) return;
        phone.away = false;
        phone.lastSeq = -1;
        this.sendToSlot(m.slot);
        this.publish();
        return;
      }
      case "gone":
        if (!this.phones.has(m.slot)) return;
        this.clearSlot(m.slot);
        // The next phone in this slot starts without a spotlight.
        this.sinkFor(m.slot).spot(false);
        this.phones.delete(m.slot);
        this.publish();
        return;
      case "error":
        this.fresh();
        return;
    }
  }

  private onPhone(slot: Slot, m: PhoneMessage): void {
    const phone = this.phones.get(slot);
    if (phone === undefined) return;
    switch (m.t) {
      case "move":
        if (m.seq <= phone.lastSeq) return;
        phone.lastSeq = m.seq;
        this.sinkFor(slot).move(m.x, m.y, m.ts);
        return;
      case "down":
        if (m.seq <= phone.lastSeq) return;
        phone.lastSeq = m.seq;
        this.sinkFor(slot).down(m.x, m.y, m.ts);
        return;
      case "up":
        if (m.seq <= phone.lastSeq) return;
        phone.lastSeq = m.seq;
        this.sinkFor(slot).up(m.ts);
        return;
      case "slide":
        if (!rememberSlide(this.seenSlides, m.id)) return;
        this.slideClearing();
        this.onSlide(m.dir);
        return;
      case "act":
        // Blanking the screen or starting the show leaves the ink of the slides alone, but the
        // spotlight goes as at a slide change: the screen behind it changes.
        if (!rememberSlide(this.seenActs, m.id)) return;
        this.hideSpotlights();
        this.onAction(m.a);
        return;
      case "keep":
        this.setKeep(m.on);
        return;
      case "pad":
        this.sinkFor(slot).pad(m.w, m.h);
        return;
      case "undo":
        this.sinkFor(slot).undo();
        return;
      case "clear_ink":
        for (const known of this.knownSlots()) this.sinkFor(known).clearInk();
        return;
      case "spot":
        this.sinkFor(slot).spot(m.on, m.r);
        return;
    }
  }

  private onSession(m: SessionMessage): void {
    const resumed = m.code === this.code && this.resume !== undefined;
    for (const slot of this.knownSlots()) this.clearSlot(slot);
    this.phones.clear();
    this.code = m.code;
    this.resume = m.resume;
    const v = this.view;
    this.view = buildView(v.status, m.code, phonePageUrl(this.phoneUrl, m.code, m.token), v.keep, v.phones ?? []);
    if (!resumed) {
      this.publish();
      return;
    }
    // The relay reports the phones still present with "joined"; the first of them publishes.
    this.cancelResumeTimer();
    this.resumeTimer = this.timers.setTimeout(() => {
      this.resumeTimer = undefined;
      this.publish();
    }, RESUME_PUBLISH_DELAY_MS);
  }

  /** Keep, then this slot's ink count, to a phone that (re)joined. */
  private sendToSlot(slot: Slot): void {
    this.send({ t: "keep", on: this.keep });
    this.send({ t: "ink", s: slot, n: this.phones.get(slot)?.ink ?? 0 });
  }

  /** Publishes the status and phone list derived from the records. */
  private publish(): void {
    this.cancelResumeTimer();
    const phones: ViewPhone[] = [];
    let present = false;
    for (const slot of SLOTS) {
      const phone = this.phones.get(slot);
      if (phone === undefined) continue;
      phones.push({ slot, away: phone.away });
      if (!phone.away) present = true;
    }
    const status: StatusWord = present ? "paired" : phones.length > 0 ? "phone_away" : "waiting";
    this.emit(buildView(status, this.view.code, this.view.pairUrl, this.view.keep, phones));
  }

  /** Abandons the session and opens a new one on the fresh endpoint. */
  private fresh(): void {
    this.cancelResumeTimer();
    for (const slot of this.knownSlots()) {
      this.clearSlot(slot);
      this.sinkFor(slot).spot(false);
    }
    this.phones.clear();
    this.code = undefined;
    this.resume = undefined;
    this.emit(buildView("connecting", undefined, undefined, this.keep, []));
    this.sock.restart();
  }

  private slideClearing(): void {
    for (const slot of this.knownSlots()) {
      const sink = this.sinkFor(slot);
      if (this.keep) sink.clear();
      sink.clearInk();
    }
    this.hideSpotlights();
  }

  /** On a slide change: every phone's spotlight darkening goes at once and comes back at its next touch. */
  private hideSpotlights(): void {
    for (const slot of this.knownSlots()) this.sinkFor(slot).hideSpot();
  }

  private clearSlot(slot: Slot): void {
    const sink = this.sinkFor(slot);
    sink.clear();
    sink.clearInk();
    sink.hideSpot();
  }

  private cancelResumeTimer(): void {
    if (this.resumeTimer === undefined) return;
    this.timers.clearTimeout(this.resumeTimer);
    this.resumeTimer = undefined;
  }

  /** Publishes a new view with this status, everything else as it was. */
  private set(status: StatusWord): void {
    const v = this.view;
    this.emit(buildView(status, v.code, v.pairUrl, this.keep, v.phones ?? []));
  }

  private emit(view: ViewState): void {
    this.view = view;
    this.onView(view);
  }

  private send(message: DesktopMessage): boolean {
    return this.sock.send(message);
  }
}
