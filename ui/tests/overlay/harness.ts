// Browser tests of the overlay page: a scripted relay on loopback, the pages built against it and
// served from loopback, and Chromium pages with a recording test double of the host.
import type { IncomingMessage } from "node:http";
import type { AddressInfo } from "node:net";
import type { BrowserContext, Page } from "playwright-core";
import { WebSocketServer, type WebSocket } from "ws";
import { buildAndServePages, type Served } from "../support/browser";

export type { Served };

export const PHONE_BASE = "https://relay.zestrel.test:8443";
export const TOKEN = "tok_AAAAAAAAAAAAAAAAAAAAAA";
export const RESUME = "res_BBBBBBBBBBBBBBBBBBBBBB";

/** Polls `check` until it gives a value other than undefined, or fails after `ms`. */
export async function until<T>(what: string, check: () => T | undefined | Promise<T | undefined>, ms = 60_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v !== undefined) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

/** One desktop connection as the relay sees it. */
export class RelayConn {
  readonly received: string[] = [];
  closed = false;
  constructor(
    readonly ws: WebSocket,
    /** Path and query of the upgrade request. */
    readonly path: string,
  ) {
    ws.on("message", (data, isBinary) => {
      const text = isBinary ? "<binary>" : data.toString();
      if (text === "ping") ws.send("pong");
      else this.received.push(text);
    });
    ws.on("close", () => (this.closed = true));
  }
  send(...messages: unknown[]): void {
    for (const m of messages) this.ws.send(JSON.stringify(m));
  }
  /** Hands out a session with this code, as the relay's first frame. */
  session(code = "123456"): void {
    this.send({ t: "session", code, token: TOKEN, resume: RESUME });
  }
  /** Waits until the desktop has sent this frame (as parsed JSON) and returns the frames so far. */
  async waitFor(frame: unknown): Promise<unknown[]> {
    const want = JSON.stringify(frame);
    return until(`relay to receive ${want}`, () =>
      this.received.some((r) => JSON.stringify(JSON.parse(r)) === want) ? this.received.map((r) => JSON.parse(r)) : undefined,
    );
  }
}

/** A relay double on 127.0.0.1 that accepts the desktop endpoints and records every connection. */
export class FakeRelay {
  readonly conns: RelayConn[] = [];
  private constructor(
    private readonly server: WebSocketServer,
    readonly url: string,
  ) {
    server.on("connection", (ws, req: IncomingMessage) => this.conns.push(new RelayConn(ws, req.url ?? "")));
  }

  static async start(): Promise<FakeRelay> {
    const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
    await new Promise<void>((ok) => server.once("listening", ok));
    const { port } = server.address() as AddressInfo;
    return new FakeRelay(server, `ws://127.0.0.1:${port}`);
  }

  /** Waits for the connection number `n` (0-based, counted since the relay started). */
  nth(n: number): Promise<RelayConn> {
    return until(`relay connection #${n}`, () => this.conns[n]);
  }

  async close(): Promise<void> {
    for (const c of this.conns) c.ws.terminate();
    await new Promise<void>((ok) => this.server.close(() => ok()));
  }
}

/** Builds the pages against this relay into a temporary directory and serves them on loopback. */
export function buildAndServe(relayWs: string): Promise<Served> {
  return buildAndServePages({ relayWs, phoneBase: PHONE_BASE });
}

export interface HostCall {
  kind: "invoke" | "emit";
  name: string;
  payload: unknown;
}

export interface HostOptions {
  /** Commands the host double refuses. */
  failing?: string[];
  /** Local storage before the page script runs; "throws" makes every access to it fail. */
  storage?: Record<string, string> | "throws";
}

/**
 * Installs the host double in every page of the context before its scripts run. It records every
 * command call and event; events go to `__hostEmit` when the test installed a shared host (see
 * `shareHost`), otherwise back to the sending page, as the host delivers them to all windows.
 */
export async function installHost(context: BrowserContext, options: HostOptions = {}): Promise<void> {
  await context.addInitScript(
    ({ failing, storage }) => {
      const w = window as unknown as Record<string, unknown>;
      if (storage === "throws") {
        Object.defineProperty(window, "localStorage", {
          configurable: true,
          get() {
            throw new DOMException("storage is off", "SecurityError");
          },
        });
      } else if (storage !== null && sessionStorage.getItem("__seeded") === null) {
        // Only before the first load: a reload must see what the page itself stored.
        sessionStorage.setItem("__seeded", "1");
        for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      }
      const calls: unknown[] = [];
      w["__hostCalls"] = calls;
      w["zestrelTestHost"] = {
        invoke(name: string, args: unknown) {
          calls.push({ kind: "invoke", name, payload: args });
          if (failing.includes(name)) return Promise.reject(new Error(`${name} refused by the test host`));
          return null;
        },
        emit(name: string, payload: unknown) {
          calls.push({ kind: "emit", name, payload });
          const shared = w["__hostEmit"] as ((n: string, p: unknown) => void) | undefined;
          if (shared) {
            shared(name, payload);
            return;
          }
          queueMicrotask(() => (w["__zestrelDispatch"] as (n: string, p: unknown) => void)(name, payload));
        },
      };
    },
    { failing: options.failing ?? [], storage: options.storage ?? null },
  );
}

/**
 * One host for every page of the context: an event emitted by any page is delivered to all pages,
 * in the order emitted, the way the desktop host delivers events to both windows.
 */
export async function shareHost(context: BrowserContext): Promise<void> {
  let queue = Promise.resolve();
  await context.exposeFunction("__hostEmit", (name: string, payload: unknown) => {
    queue = queue.then(async () => {
      for (const page of context.pages()) {
        await page
          .evaluate(
            ([n, p]) => (window as unknown as { __zestrelDispatch?(n: string, p: unknown): void }).__zestrelDispatch?.(n, p),
            [name, payload] as const,
          )
          .catch(() => {});
      }
    });
  });
}

export async function hostCalls(page: Page): Promise<HostCall[]> {
  return page.evaluate(() => (window as unknown as { __hostCalls: HostCall[] }).__hostCalls.slice());
}

/** Delivers a host event to the page, as the host does. */
export async function dispatch(page: Page, name: string, payload?: unknown): Promise<void> {
  await page.evaluate(
    ([n, p]) => (window as unknown as { __zestrelDispatch(n: string, p: unknown): void }).__zestrelDispatch(n, p),
    [name, payload ?? null] as const,
  );
}

/** RGBA of one view pixel of a canvas's backing store. */
export async function pixel(page: Page, canvasId: string, x: number, y: number): Promise<number[]> {
  return page.evaluate(
    ([id, px, py]) => {
      const c = document.getElementById(id) as HTMLCanvasElement;
      const r = c.width / c.clientWidth;
      const data = c.getContext("2d")!.getImageData(Math.round(px * r), Math.round(py * r), 1, 1).data;
      return Array.from(data);
    },
    [canvasId, x, y] as const,
  );
}

/** Number of pixels of a canvas that are not fully transparent. */
export async function paintedPixels(page: Page, canvasId: string): Promise<number> {
  return page.evaluate((id) => {
    const c = document.getElementById(id) as HTMLCanvasElement;
    const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) n++;
    return n;
  }, canvasId);
}
