// The phone's connection to the relay for a whole talk: join, heartbeat, and coming back to the
// same slot by itself after the screen locks, the page reloads or the network changes, for as long
// as the relay keeps the phone. Slide presses are acknowledged by the relay or reported as failed.
import {
  actFrame,
  joinFrame,
  newSlideId,
  parseRelayFrame,
  rejoinFrame,
  slideFrame,
  type Action,
  type ErrorCode,
  type Offer,
  type RelayToPhone,
  type Target,
  type Welcome,
} from "./wire";

export type LinkState =
  | { kind: "connecting" } // first join in progress
  | { kind: "connected" } // presses can arrive
  | { kind: "reconnecting" } // lost the socket, coming back by itself
  | { kind: "desktop_away" } // the computer is away, waiting for it
  | { kind: "ended" } // the computer ended the session (or kicked this phone)
  | { kind: "expired" } // this link's session is gone (old QR code / grace ran out)
  | { kind: "relay_down"; restarted: boolean } // unreachable (retrying), or restarted and lost the session
  | { kind: "wrong_code" } // manual code (or link) not found
  | { kind: "rate_limited"; waitMs: number } // too many attempts; the relay's real wait
  | { kind: "full" } // room has five phones
  | { kind: "taken" }; // single session already has a phone

/** The part of the browser's WebSocket the link uses. */
export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: Event) => void) | null;
  onmessage: ((ev: MessageEvent) => void) | null;
  onclose: ((ev: CloseEvent) => void) | null;
  onerror: ((ev: Event) => void) | null;
}

/** Where the resume value outlives a reload: the page's session storage (never the address). */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export type LinkOptions = {
  url: string;
  target: Target;
  createSocket: (url: string) => SocketLike;
  storage?: KeyValueStore | undefined;
  /** Heartbeat period while joined. */
  pingMs?: number;
  /** A ping unanswered for this long means the socket is dead (a stalled relay, a lost network). */
  silenceMs?: number;
  /** An attempt that has not been answered in this time is given up and the next one starts. */
  attemptMs?: number;
  /** Waits between attempts; the last one repeats for as long as it takes. */
  retryDelaysMs?: readonly number[];
  /** After this long without a socket the relay counts as unreachable (the link still retries). */
  unreachableAfterMs?: number;
  /** How long a woken page waits for an answer on its old socket before it opens a new one. */
  probeMs?: number;
  /** The wall clock: the phone's time on presses; it runs on while the phone sleeps. */
  now?: () => number;
};

export const STORAGE_KEY = "zestrel.link";
const OPEN = 1;
/** What a refusal of a first join (or of a join after the phone's own resume failed) means. */
const JOIN_REFUSALS: Record<Exclude<ErrorCode, "rate_limited">, LinkState> = {
  not_found: { kind: "wrong_code" },
  taken: { kind: "taken" },
  full: { kind: "full" },
  ended: { kind: "ended" },
  expired: { kind: "expired" },
};

type Stored = { code: string; token: string | null; presume: string; relay: string | null };
type Press = { done: (ok: boolean) => void; timer: ReturnType<typeof setTimeout> };

export class PhoneLink {
  state: LinkState = { kind: "connecting" };
  welcome: Welcome | undefined;
  keep = false;
  ink = 0;
  /** What the computer offers; none until it says (an older desktop never does). */
  offer: Offer | undefined;

  onState: (s: LinkState) => void = () => {};
  onWelcome: (w: Welcome) => void = () => {};
  onKeep: (on: boolean) => void = () => {};
  onInk: (n: number) => void = () => {};
  onOffer: (o: Offer | undefined) => void = () => {};

  private socket: SocketLike | undefined;
  private attemptStarted = 0;
  private welcomed = false; // the current socket got its welcome
  private presume: string | undefined;
  private relayEpoch: string | undefined;
  private slideMs = 1000;
  private joinedOnce = false; // this page (or the one before a reload) has been in the session
  private rejoining = false; // the current attempt is a rejoin with the phone's own resume value
  private finished = true;
  private suspended = false; // the page was hidden for good (unload or the back-forward cache)
  private hidden = false;
  private attempt = 0;
  private troubleSince: number | undefined;
  private awaitingSince: number | undefined; // a ping went out at this time and nothing came back yet
  private pingSentAt: number | undefined;
  private rtts: number[] = [];
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private attemptTimer: ReturnType<typeof setTimeout> | undefined;
  private pingTimer: ReturnType<typeof setInterval> | undefined;
  private probeTimer: ReturnType<typeof setTimeout> | undefined;
  private presses = new Map<string, Press>();
  private readonly pingMs: number;
  private readonly silenceMs: number;
  private readonly attemptMs: number;
  private readonly retryDelaysMs: readonly number[];
  private readonly unreachableAfterMs: number;
  private readonly probeMs: number;
  private readonly now: () => number;

  constructor(private readonly opts: LinkOptions) {
    this.pingMs = opts.pingMs ?? 2_000;
    this.silenceMs = opts.silenceMs ?? 4_000;
    this.attemptMs = opts.attemptMs ?? 4_000;
    this.retryDelaysMs = opts.retryDelaysMs ?? [0, 250, 500, 1000, 1500];
    this.unreachableAfterMs = opts.unreachableAfterMs ?? 8_000;
    this.probeMs = opts.probeMs ?? 1_000;
    this.now = opts.now ?? (() => Date.now());
    const stored = this.loadStored();
    if (stored) {
      this.presume = stored.presume;
      this.relayEpoch = stored.relay ?? undefined;
      this.joinedOnce = true;
    }
  }

  /** True only while connected: welcomed, the computer present and the socket open. */
  get ready(): boolean {
    return this.state.kind === "connected" && this.welcomed && this.socket?.readyState === OPEN;
  }

  /** (Re)starts joining: after a final state it tries afresh; while retrying it tries at once. */
  start(): void {
    this.finished = false;
    this.suspended = false;
    this.attempt = 0;
    this.troubleSince = undefined;
    this.setState(this.joinedOnce ? { kind: "reconnecting" } : { kind: "connecting" }, true);
    this.open();
  }

  /** Sends one phone message; dropped (not queued) while the link is not ready. */
  send(msg: object): boolean {
    if (!this.ready) return false;
    this.socket!.send(JSON.stringify(msg));
    return true;
  }

  /**
   * A slide press. Returns false (and never calls done) when it cannot be sent now. Otherwise
   * done(true) once the relay reports it handed the press to the computer, done(false) when it
   * did not within about a second; the relay drops a press that old, so it never arrives later.
   */
  slide(dir: "next" | "prev", done: (ok: boolean) => void): boolean {
    return this.press((id, at) => slideFrame(id, dir, at), done);
  }

  /** A screen or slideshow action: sent, answered and timed out exactly like a slide press. */
  act(a: Action, done: (ok: boolean) => void): boolean {
    return this.press((id, at) => actFrame(id, a, at), done);
  }

  private press(frame: (id: string, at: number) => string, done: (ok: boolean) => void): boolean {
    if (!this.ready) return false;
    const id = newSlideId();
    this.socket!.send(frame(id, this.now()));
    // The relay accepts the press until it is slideMs late; its answer takes one more trip.
    const rtt = this.rtts.length ? Math.min(...this.rtts) : 300;
    const wait = this.slideMs + Math.min(rtt, 1000) + 150;
    const timer = setTimeout(() => this.settle(id, false), wait);
    this.presses.set(id, { done, timer });
    return true;
  }

  /** Leaves for good (an explicit disconnect): the computer is told at once. */
  leave(): void {
    if (this.socket && this.socket.readyState === OPEN && this.welcomed) this.socket.send(JSON.stringify({ t: "bye" }));
    this.forget();
    this.finish();
  }

  /** The page is hidden (screen locked, another app, frozen): the relay keeps a sleeping phone longer. */
  sleep(): void {
    this.hidden = true;
    if (this.welcomed && this.socket?.readyState === OPEN) this.socket.send('{"t":"sleep"}');
  }

  /**
   * The page is shown again (`shown`), or the network came back: make sure the link is alive, at
   * once. A hidden page that wakes for the network stays asleep to the relay.
   */
  wake(shown = true): void {
    if (shown) this.hidden = false;
    if (this.finished) return;
    this.suspended = false;
    if (this.welcomed && this.socket?.readyState === OPEN) {
      if (shown) this.socket.send('{"t":"wake"}');
      this.probe();
      return;
    }
    // No usable socket: a waiting retry goes now, and an attempt that hangs is replaced.
    if (this.retryTimer !== undefined || !this.socket || this.now() - this.attemptStarted >= this.probeMs) {
      this.attempt = 0;
      this.open();
    }
  }

  /** The page is going away (reload, navigation, the back-forward cache): sleep and let go. */
  suspend(): void {
    if (this.finished) return;
    this.sleep();
    this.suspended = true;
    this.clearTimers();
    this.abandonSocket();
    this.welcomed = false;
    // A page restored from the back-forward cache shows this until its rejoin is answered.
    this.setState(this.joinedOnce ? { kind: "reconnecting" } : { kind: "connecting" });
  }

  private open(): void {
    this.clearTimers();
    this.abandonSocket();
    this.welcomed = false;
    const socket = this.opts.createSocket(this.opts.url);
    this.socket = socket;
    this.attemptStarted = this.now();
    // An attempt that gets no answer (a network that swallows packets) is replaced.
    this.attemptTimer = setTimeout(() => this.lost(), this.attemptMs);
    socket.onopen = () => {
      if (socket !== this.socket) return;
      this.rejoining = this.presume !== undefined;
      const at = this.now();
      socket.send(
        this.presume !== undefined
          ? rejoinFrame(this.opts.target.code, this.presume, this.relayEpoch, at)
          : joinFrame(this.opts.target, at),
      );
    };
    socket.onmessage = (ev) => {
      if (socket !== this.socket) return;
      this.awaitingSince = undefined;
      if (ev.data === "pong" && this.pingSentAt !== undefined) {
        this.rtts = [...this.rtts.slice(-4), this.now() - this.pingSentAt];
        this.pingSentAt = undefined;
      }
      const msg = parseRelayFrame(ev.data);
      if (msg) this.handle(msg);
    };
    socket.onclose = () => {
      if (socket === this.socket) this.lost();
    };
    socket.onerror = () => {};
  }

  private heartbeat(): void {
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) return;
    const now = this.now();
    if (this.awaitingSince !== undefined && now - this.awaitingSince > this.silenceMs) {
      // The relay went quiet without closing the socket (it stalled, or the network changed).
      this.lost();
      return;
    }
    this.ping(now);
  }

  private ping(now: number): void {
    this.awaitingSince ??= now;
    this.pingSentAt = now;
    this.socket!.send(JSON.stringify({ t: "ping", at: Math.floor(now) }));
  }

  /** After a sleep the old socket may be dead without knowing it: one ping decides. */
  private probe(): void {
    if (this.probeTimer !== undefined) clearTimeout(this.probeTimer);
    const socket = this.socket!;
    this.awaitingSince = undefined;
    this.ping(this.now());
    this.probeTimer = setTimeout(() => {
      this.probeTimer = undefined;
      if (socket === this.socket && this.awaitingSince !== undefined) this.lost();
    }, this.probeMs);
  }

  private handle(msg: RelayToPhone): void {
    switch (msg.t) {
      case "welcome":
        this.welcomed = true;
        this.joinedOnce = true;
        this.welcome = msg;
        this.presume = msg.presume;
        this.relayEpoch = msg.relay;
        this.slideMs = msg.slideMs ?? 1000;
        this.attempt = 0;
        this.troubleSince = undefined;
        this.keep = msg.keep;
        this.ink = msg.ink;
        this.store();
        if (this.attemptTimer !== undefined) clearTimeout(this.attemptTimer);
        this.attemptTimer = undefined;
        this.pingTimer = setInterval(() => this.heartbeat(), this.pingMs);
        if (this.hidden) this.socket?.send('{"t":"sleep"}');
        // The relay sends the computer's offer right after every welcome, if the computer made one.
        this.offer = undefined;
        this.setState({ kind: "connected" });
        this.onWelcome(msg);
        this.onKeep(msg.keep);
        this.onInk(msg.ink);
        this.onOffer(undefined);
        break;
      case "offer":
        if (!this.welcomed) break;
        this.offer = msg;
        this.onOffer(msg);
        break;
      case "keep":
        this.keep = msg.on;
        this.onKeep(msg.on);
        break;
      case "ink":
        this.ink = msg.n;
        this.onInk(msg.n);
        break;
      case "desktop_away":
        if (this.welcomed) this.setState({ kind: "desktop_away" });
        break;
      case "desktop_back":
        if (this.welcomed) this.setState({ kind: "connected" });
        break;
      case "ended":
        if (msg.reason === "shutdown") {
          // The relay is stopping; it may come back (and then says whether it kept the session).
          this.lost();
          return;
        }
        this.final(msg.reason === "expired" ? { kind: "expired" } : { kind: "ended" });
        break;
      case "error":
        this.refused(msg.code, msg.restarted === true, msg.wait);
        break;
      case "slide_ack":
        this.settle(msg.id, msg.ok);
        break;
      case "pong":
        break;
    }
  }

  private refused(code: ErrorCode, restarted: boolean, wait: number | undefined): void {
    if (this.rejoining && code === "not_found") {
      this.presume = undefined;
      this.forget();
      if (restarted) {
        // The relay lost every session: this link is of no use any more, a new code is needed.
        this.final({ kind: "relay_down", restarted: true });
        return;
      }
      // The relay no longer knows this phone (its time ran out): join with the link again at once.
      this.rejoining = false;
      this.open();
      return;
    }
    if (code === "rate_limited") {
      this.final({ kind: "rate_limited", waitMs: wait ?? 60_000 });
      return;
    }
    // A link that worked before and is unknown now belongs to a session that is over.
    this.final(code === "not_found" && this.joinedOnce ? { kind: "expired" } : JOIN_REFUSALS[code]);
  }

  /** The socket is gone or useless: come back by itself, for as long as it takes. */
  private lost(): void {
    if (this.finished || this.suspended) return;
    this.clearTimers();
    this.abandonSocket();
    this.welcomed = false;
    const now = this.now();
    this.troubleSince ??= now;
    if (now - this.troubleSince >= this.unreachableAfterMs) this.setState({ kind: "relay_down", restarted: false });
    else this.setState(this.joinedOnce ? { kind: "reconnecting" } : { kind: "connecting" });
    const delays = this.retryDelaysMs;
    const delay = delays[Math.min(this.attempt, delays.length - 1)] ?? 1000;
    this.attempt++;
    this.retryTimer = setTimeout(() => {
      this.retryTimer = undefined;
      this.open();
    }, delay);
  }

  private final(s: LinkState): void {
    this.forget();
    this.presume = undefined;
    this.finish();
    this.setState(s);
  }

  private finish(): void {
    this.finished = true;
    this.welcomed = false;
    this.clearTimers();
    this.abandonSocket();
  }

  private settle(id: string, ok: boolean): void {
    const press = this.presses.get(id);
    if (!press) return;
    this.presses.delete(id);
    clearTimeout(press.timer);
    press.done(ok);
  }

  private abandonSocket(): void {
    const socket = this.socket;
    this.socket = undefined;
    this.awaitingSince = this.pingSentAt = undefined;
    if (!socket) return;
    socket.onopen = socket.onmessage = socket.onclose = null;
    try {
      socket.close();
    } catch {
      // already closing
    }
  }

  private clearTimers(): void {
    if (this.retryTimer !== undefined) clearTimeout(this.retryTimer);
    if (this.attemptTimer !== undefined) clearTimeout(this.attemptTimer);
    if (this.pingTimer !== undefined) clearInterval(this.pingTimer);
    if (this.probeTimer !== undefined) clearTimeout(this.probeTimer);
    this.retryTimer = this.attemptTimer = this.pingTimer = this.probeTimer = undefined;
  }

  private setState(s: LinkState, always = false): void {
    if (!always && JSON.stringify(s) === JSON.stringify(this.state)) {
      this.state = s;
      return;
    }
    this.state = s;
    this.onState(s);
  }

  private loadStored(): Stored | undefined {
    try {
      const raw = this.opts.storage?.getItem(STORAGE_KEY);
      if (!raw) return undefined;
      const v = JSON.parse(raw) as Partial<Stored>;
      const t = this.opts.target;
      if (v.code !== t.code || (v.token ?? null) !== (t.token ?? null) || typeof v.presume !== "string") return undefined;
      return { code: v.code, token: v.token ?? null, presume: v.presume, relay: typeof v.relay === "string" ? v.relay : null };
    } catch {
      return undefined;
    }
  }

  private store(): void {
    if (!this.presume) return;
    const t = this.opts.target;
    const v: Stored = { code: t.code, token: t.token ?? null, presume: this.presume, relay: this.relayEpoch ?? null };
    try {
      this.opts.storage?.setItem(STORAGE_KEY, JSON.stringify(v));
    } catch {
      // storage full or refused: the resume value then lives in memory only
    }
  }

  private forget(): void {
    try {
      this.opts.storage?.removeItem(STORAGE_KEY);
    } catch {
      // nothing to forget
    }
  }
}
