// Test doubles for the relay link: a deterministic clock with timers, a scripted WebSocket and its
// factory, and a pointer sink that writes down every call. Used by the tests and the benchmark.
import type { PointerSink } from "./pointer-sink";
import type { RelayTimers, SocketLike } from "./relay-socket";

interface Task {
  at: number;
  fn: () => void;
  every: number | undefined;
}

/** A manual clock. Timers run only inside `advance`, in time order (ties in creation order). */
export class FakeTimers implements RelayTimers {
  time = 0;
  private nextId = 1;
  private readonly tasks = new Map<number, Task>();

  now(): number {
    return this.time;
  }
  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.nextId++;
    this.tasks.set(id, { at: this.time + Math.max(0, ms), fn, every: undefined });
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.tasks.delete(handle as number);
  }
  setInterval(fn: () => void, ms: number): unknown {
    const every = Math.max(1, ms);
    const id = this.nextId++;
    this.tasks.set(id, { at: this.time + every, fn, every });
    return id;
  }
  clearInterval(handle: unknown): void {
    this.tasks.delete(handle as number);
  }

  /** Number of timers (one-shot and interval) still pending. */
  get pending(): number {
    return this.tasks.size;
  }

  /** Moves the clock forward by `ms`, running every timer that falls due on the way. */
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      let dueId = -1;
      let due: Task | undefined;
      for (const [id, task] of this.tasks) {
        if (task.at <= end && (due === undefined || task.at < due.at)) {
          due = task;
          dueId = id;
        }
      }
      if (due === undefined) break;
      this.time = due.at;
      if (due.every === undefined) this.tasks.delete(dueId);
      else due.at += due.every;
      due.fn();
    }
    this.time = end;
  }
}

/** A WebSocket whose far end the test plays. */
export class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { readonly data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  /** Every text frame the desktop wrote, in order. */
  readonly sent: string[] = [];
  closedByClient = false;

  constructor(readonly url: string) {}

  send(data: string): void {
    if (this.readyState !== 1) throw new Error("socket is not open");
    this.sent.push(data);
  }
  close(): void {
    this.closedByClient = true;
    this.readyState = 3;
  }

  // The relay's side.
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(data: unknown): void {
    this.onmessage?.({ data });
  }
  drop(): void {
    this.readyState = 3;
    this.onerror?.({});
    this.onclose?.({});
  }
}

/** Makes `FakeSocket`s and keeps them all; `failNext` makes the next attempt throw. */
export class FakeSocketFactory {
  readonly sockets: FakeSocket[] = [];
  failNext = 0;

  readonly make = (url: string): FakeSocket => {
    if (this.failNext > 0) {
      this.failNext--;
      throw new SyntaxError(`cannot connect to ${url}`);
    }
    const ws = new FakeSocket(url);
    this.sockets.push(ws);
    return ws;
  };

  get last(): FakeSocket {
    const ws = this.sockets.at(-1);
    if (ws === undefined) throw new Error("no socket made yet");
    return ws;
  }
}

const fmt = (v: number | undefined): string => (v === undefined ? "-" : String(v));

/**
 * A sink that writes each call as text ("down 0.5 0.25 10", "up -") into a shared log. The spotlight
 * calls are left out of it (the controller's tests follow the spotlight through real slots), so the
 * sessions' tests read the same log whether or not the spotlight is involved.
 */
export class RecordingSink implements PointerSink {
  constructor(
    readonly log: string[],
    readonly prefix = "",
  ) {}
  down(x: number, y: number, ts: number): void {
    this.log.push(`${this.prefix}down ${x} ${y} ${ts}`);
  }
  move(x: number, y: number, ts: number): void {
    this.log.push(`${this.prefix}move ${x} ${y} ${ts}`);
  }
  up(ts: number | undefined): void {
    this.log.push(`${this.prefix}up ${fmt(ts)}`);
  }
  clear(): void {
    this.log.push(`${this.prefix}clear`);
  }
  pad(w: number, h: number): void {
    this.log.push(`${this.prefix}pad ${w} ${h}`);
  }
  undo(): void {
    this.log.push(`${this.prefix}undo`);
  }
  clearInk(): void {
    this.log.push(`${this.prefix}clearInk`);
  }
  spot(): void {}
  hideSpot(): void {}
}
