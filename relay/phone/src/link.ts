// The phone's connection to the relay: join, heartbeat, and coming back after a short drop with
// its resume value, before the relay forgets the phone.
import { joinFrame, parseRelayFrame, rejoinFrame, type ErrorCode, type RelayToPhone, type Target, type Welcome } from "./wire";

export type LinkState =
  | { kind: "connecting" }
  | { kind: "connected" }
  | { kind: "reconnecting" }
  | { kind: "desktop_away" }
  | { kind: "ended" }
  | { kind: "lost" }
  | { kind: "error"; code: ErrorCode };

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

export type LinkOptions = {
  url: string;
  target: Target;
  createSocket: (url: string) => SocketLike;
  /** Heartbeat period. */
  pingMs?: number;
  /** A socket that has heard nothing for this long is taken as dead. */
  silenceMs?: number;
  /** How long to keep trying after a drop before giving up (the relay keeps a phone for 20 s). */
  retryWindowMs?: number;
  /** Waits between attempts; the last one repeats. */
  retryDelaysMs?: readonly number[];
  now?: () => number;
};

const OPEN = 1;

export class PhoneLink {
  state: LinkState = { kind: "connecting" };
  welcome: Welcome | undefined;
  keep = false;
  ink = 0;

  onState: (s: LinkState) => void = () => {};
  onWelcome: (w: Welcome) => void = () => {};
  onKeep: (on: boolean) => void = () => {};
  onInk: (n: number) => void = () => {};

  private socket: SocketLike | undefined;
  private presume: string | undefined;
  private finished = false;
  private attempt = 0;
  private troubleSince: number | undefined;
  private lastHeard = 0;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private pingTimer: ReturnType<typeof setInterval> | undefined;
  private readonly pingMs: number;
  private readonly silenceMs: number;
  private readonly retryWindowMs: number;
  private readonly retryDelaysMs: readonly number[];
  private readonly now: () => number;

  constructor(private readonly opts: LinkOptions) {
    this.pingMs = opts.pingMs ?? 15_000;
    this.silenceMs = opts.silenceMs ?? 40_000;
    this.retryWindowMs = opts.retryWindowMs ?? 18_000;
    this.retryDelaysMs = opts.retryDelaysMs ?? [300, 1000, 2000, 3000];
    this.now = opts.now ?? (() => Date.now());
  }

  /** True while phone messages can go out: welcomed and the socket open. */
  get ready(): boolean {
    return (
      (this.state.kind === "connected" || this.state.kind === "desktop_away") &&
      this.socket !== undefined &&
      this.socket.readyState === OPEN
    );
  }

  start(): void {
    this.finished = false;
    this.attempt = 0;
    this.troubleSince = undefined;
    this.setState(this.presume ? { kind: "reconnecting" } : { kind: "connecting" });
    this.open();
  }

  /** Sends one phone message; dropped (not queued) while the link is not ready. */
  send(msg: object): boolean {
    if (!this.ready) return false;
    this.socket!.send(JSON.stringify(msg));
    return true;
  }

  /** Leaves for good: the desktop is told at once. */
  leave(): void {
    if (this.socket && this.socket.readyState === OPEN && this.welcome) this.socket.send(JSON.stringify({ t: "bye" }));
    this.finish();
  }

  private open(): void {
    this.clearTimers();
    const socket = this.opts.createSocket(this.opts.url);
    this.socket = socket;
    socket.onopen = () => {
      if (socket !== this.socket) return;
      this.lastHeard = this.now();
      socket.send(this.presume ? rejoinFrame(this.opts.target.code, this.presume) : joinFrame(this.opts.target));
      this.pingTimer = setInterval(() => this.heartbeat(), this.pingMs);
    };
    socket.onmessage = (ev) => {
      if (socket !== this.socket) return;
      this.lastHeard = this.now();
      const msg = parseRelayFrame(ev.data);
      if (msg) this.handle(msg);
    };
    socket.onclose = () => {
      if (socket === this.socket) this.dropped();
    };
    socket.onerror = () => {};
  }

  private heartbeat(): void {
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) return;
    if (this.now() - this.lastHeard > this.silenceMs) {
      // The network went quiet without closing the socket (a phone changing networks does this).
      this.abandonSocket();
      this.dropped();
      return;
    }
    socket.send("ping");
  }

  private handle(msg: RelayToPhone): void {
    switch (msg.t) {
      case "welcome":
        this.welcome = msg;
        this.presume = msg.presume;
        this.attempt = 0;
        this.troubleSince = undefined;
        this.keep = msg.keep;
        this.ink = msg.ink;
        this.setState({ kind: "connected" });
        this.onWelcome(msg);
        this.onKeep(msg.keep);
        this.onInk(msg.ink);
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
        if (this.welcome) this.setState({ kind: "desktop_away" });
        break;
      case "desktop_back":
        if (this.welcome) this.setState({ kind: "connected" });
        break;
      case "ended":
        this.finish();
        this.setState({ kind: "ended" });
        break;
      case "error":
        this.refused(msg.code);
        break;
      case "pong":
        break;
    }
  }

  private refused(code: ErrorCode): void {
    if (this.presume && code !== "ended" && code !== "rate_limited") {
      // The relay no longer knows this phone (its grace time ran out): join afresh with the
      // code and token at once; a refusal of that one is final.
      this.presume = undefined;
      this.welcome = undefined;
      this.abandonSocket();
      this.open();
      return;
    }
    this.finish();
    this.setState(code === "ended" ? { kind: "ended" } : { kind: "error", code });
  }

  private dropped(): void {
    if (this.finished) return;
    this.clearTimers();
    this.socket = undefined;
    const now = this.now();
    this.troubleSince ??= now;
    if (now - this.troubleSince >= this.retryWindowMs) {
      this.finish();
      this.setState({ kind: "lost" });
      return;
    }
    if (this.welcome) this.setState({ kind: "reconnecting" });
    const delays = this.retryDelaysMs;
    const delay = delays[Math.min(this.attempt, delays.length - 1)] ?? 1000;
    this.attempt++;
    this.retryTimer = setTimeout(() => this.open(), delay);
  }

  private finish(): void {
    this.finished = true;
    this.clearTimers();
    this.abandonSocket();
  }

  private abandonSocket(): void {
    const socket = this.socket;
    this.socket = undefined;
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
    if (this.pingTimer !== undefined) clearInterval(this.pingTimer);
    this.retryTimer = this.pingTimer = undefined;
  }

  private setState(s: LinkState): void {
    this.state = s;
    this.onState(s);
  }
}
