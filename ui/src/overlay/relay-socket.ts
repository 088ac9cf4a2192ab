// One WebSocket link to the relay, kept alive for a session: reconnects with doubling back-off,
// abandons attempts that do not open in time, sends a heartbeat and notices a silent dead link.
// It knows nothing of the messages; the owner reads frames and decides what a lost link means.
import type { DesktopMessage } from "../messages";

/** The part of a WebSocket the relay link uses; the browser's WebSocket fits it. */
export interface SocketLike {
  readonly readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { readonly data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  send(data: string): void;
  close(): void;
}

/** Makes a socket for a URL and starts connecting it. May throw (a malformed URL, for one). */
export type SocketFactory = (url: string) => SocketLike;

/** Clock and timers; injectable so tests run on a fake clock. */
export interface RelayTimers {
  /** Milliseconds of a monotonic clock. */
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

/** Options of `RelaySocket`; every one that is absent or null takes its default, any other value (0 too) is used. */
export interface RelaySocketOptions {
  factory?: SocketFactory | null;
  minDelayMs?: number | null;
  maxDelayMs?: number | null;
  heartbeatMs?: number | null;
  deadAfterMs?: number | null;
  connectTimeoutMs?: number | null;
  timers?: RelayTimers | null;
}

export type RelaySocketState = "Stopped" | "Connecting" | "Open" | "Waiting";

const OPEN = 1;

/** The page's own clock and timers, looked up at each call. */
export const systemTimers: RelayTimers = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

// The browser WebSocket has these members; its handler types are just narrower (Event subtypes).
const browserFactory: SocketFactory = (url) => new WebSocket(url) as unknown as SocketLike;

const noop = (): void => {};

export class RelaySocket {
  getUrl: () => string;
  onOpen: () => void = noop;
  onMessage: (text: string) => void = noop;
  onDown: () => void = noop;

  readonly factory: SocketFactory;
  readonly minDelay: number;
  readonly maxDelay: number;
  readonly heartbeatMs: number;
  readonly deadAfterMs: number;
  readonly connectTimeoutMs: number;
  readonly timers: RelayTimers;

  /** The current socket; at most one exists at a time. */
  ws: SocketLike | undefined = undefined;
  /** Wait before the next retry. */
  delay: number;
  stopped = true;
  retryTimer: unknown = undefined;
  beatTimer: unknown = undefined;
  connectTimer: unknown = undefined;
  /** Clock time of the last incoming frame, or of the open. */
  lastSeen = 0;

  constructor(getUrl: () => string, options: RelaySocketOptions = {}) {
    this.getUrl = getUrl;
    this.factory = options.factory ?? browserFactory;
    this.minDelay = options.minDelayMs ?? 1000;
    this.maxDelay = options.maxDelayMs ?? 10000;
    this.heartbeatMs = options.heartbeatMs ?? 15000;
    this.deadAfterMs = options.deadAfterMs ?? 40000;
    this.connectTimeoutMs = options.connectTimeoutMs ?? 10000;
    this.timers = options.timers ?? systemTimers;
    this.delay = this.minDelay;
  }

  get isOpen(): boolean {
    return this.ws !== undefined && this.ws.readyState === OPEN;
  }

  get state(): RelaySocketState {
    if (this.stopped) return "Stopped";
    if (this.ws === undefined) return "Waiting";
    return this.ws.readyState === OPEN ? "Open" : "Connecting";
  }

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.connect();
  }

  stop(): void {
    this.stopped = true;
    this.cancelRetry();
    this.tearDown();
  }

  restart(): void {
    this.cancelRetry();
    this.tearDown();
    this.delay = this.minDelay;
    if (!this.stopped) this.connect();
  }

  nudge(): void {
    if (this.stopped || this.retryTimer === undefined) return;
    this.cancelRetry();
    this.connect();
  }

  /** Writes the message as compact JSON if the link is open; otherwise the message is lost. */
  send(message: DesktopMessage): boolean {
    const ws = this.ws;
    if (ws === undefined || ws.readyState !== OPEN) return false;
    try {
      ws.send(JSON.stringify(message));
      return true;
    } catch {
      return false;
    }
  }

  private connect(): void {
    this.tearDown();
    let ws: SocketLike;
    try {
      ws = this.factory(this.getUrl());
    } catch {
      this.handleDown();
      return;
    }
    this.ws = ws;
    // Each handler is bound to this one socket: once it is no longer current, it reaches nobody.
    ws.onopen = () => {
      if (this.ws !== ws) return;
      this.cancelConnectTimer();
      this.delay = this.minDelay;
      this.lastSeen = this.timers.now();
      this.startBeat();
      this.onOpen();
    };
    ws.onmessage = (ev) => {
      if (this.ws !== ws) return;
      this.lastSeen = this.timers.now();
      const data = ev.data;
      if (typeof data === "string" && data !== "pong") this.onMessage(data);
    };
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.handleDown();
    };
    ws.onerror = () => {
      // A close always follows.
    };
    this.connectTimer = this.timers.setTimeout(() => {
      this.connectTimer = undefined;
      if (this.ws === ws && ws.readyState !== OPEN) this.handleDown();
    }, this.connectTimeoutMs);
  }

  private handleDown(): void {
    this.cancelConnectTimer();
    this.tearDown();
    try {
      this.onDown();
    } finally {
      // Even when the owner's callback throws, the link must go on retrying.
      if (!this.stopped && this.ws === undefined && this.retryTimer === undefined) {
        this.retryTimer = this.timers.setTimeout(() => {
          this.retryTimer = undefined;
          this.connect();
        }, this.delay);
        this.delay = Math.min(this.delay * 2, this.maxDelay);
      }
    }
  }

  private tearDown(): void {
    this.stopBeat();
    this.cancelConnectTimer();
    const ws = this.ws;
    if (ws === undefined) return;
    this.ws = undefined;
    ws.onopen = null;
    ws.onmessage = null;
    ws.onclose = null;
    ws.onerror = null;
    try {
      ws.close();
    } catch {
      // Closing a socket that failed to connect may throw; it is gone either way.
    }
  }

  private startBeat(): void {
    this.stopBeat();
    this.beatTimer = this.timers.setInterval(() => this.beat(), this.heartbeatMs);
  }

  private beat(): void {
    if (this.timers.now() - this.lastSeen > this.deadAfterMs) {
      this.handleDown();
      return;
    }
    try {
      this.ws?.send("ping");
    } catch {
      // A failing ping shows up as a close or as silence.
    }
  }

  private stopBeat(): void {
    if (this.beatTimer === undefined) return;
    this.timers.clearInterval(this.beatTimer);
    this.beatTimer = undefined;
  }

  private cancelConnectTimer(): void {
    if (this.connectTimer === undefined) return;
    this.timers.clearTimeout(this.connectTimer);
    this.connectTimer = undefined;
  }

  private cancelRetry(): void {
    if (this.retryTimer === undefined) return;
    this.timers.clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
  }
}
