// Test plumbing for the phone page: the relay binary, a cuttable TCP proxy in front of it, a
// desktop client, and Chromium with touch emulation.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import net from "node:net";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, CDPSession, Page } from "playwright-core";
import WebSocket from "ws";
import { launchChromium } from "../../../ui/tests/support/browser";

const here = dirname(fileURLToPath(import.meta.url));

/** The relay built by the top-level build (or ZESTREL_RELAY_BIN); undefined when it is not built. */
export function relayBinary(): string | undefined {
  const path = process.env.ZESTREL_RELAY_BIN ?? resolve(here, "../../../build/relay/zestrel-relay");
  return existsSync(path) ? path : undefined;
}

/** Polls until the check gives a value other than undefined/false. */
export async function until<T>(what: string, check: () => T | undefined | false | Promise<T | undefined | false>, timeoutMs = 15_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v !== undefined && v !== false) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** A TCP proxy whose open connections the test can cut, to drop a phone's socket for real. */
export class CutProxy {
  private server = net.createServer();
  private pairs = new Set<[net.Socket, net.Socket]>();
  /** While set, new connections are refused (a network that is down). */
  protected refusing = false;
  port = 0;
  target = 0;

  async listen(): Promise<void> {
    this.server.on("connection", (client) => {
      if (this.refusing) {
        client.resetAndDestroy();
        return;
      }
      const upstream = net.connect(this.target, "127.0.0.1");
      const pair: [net.Socket, net.Socket] = [client, upstream];
      this.pairs.add(pair);
      const end = () => {
        client.destroy();
        upstream.destroy();
        this.pairs.delete(pair);
      };
      client.on("error", end).on("close", end);
      upstream.on("error", end).on("close", end);
      client.pipe(upstream);
      upstream.pipe(client);
    });
    await new Promise<void>((r) => this.server.listen(0, "127.0.0.1", r));
    this.port = (this.server.address() as net.AddressInfo).port;
  }

  /** Drops every connection that is open now. */
  cut(): void {
    for (const [a, b] of this.pairs) {
      a.resetAndDestroy();
      b.destroy();
    }
    this.pairs.clear();
  }

  async close(): Promise<void> {
    this.cut();
    await new Promise((r) => this.server.close(r));
  }
}

/** The relay started on a free port, with the phone page's origin at the proxy in front of it. */
export class RelayUnderTest {
  proc: ChildProcess | undefined;
  proxy = new CutProxy();
  port = 0;
  output = "";

  /** Where the browser goes (through the proxy). */
  get base(): string {
    return `http://127.0.0.1:${this.proxy.port}`;
  }
  /** Where desktop clients connect (straight to the relay). */
  get wsBase(): string {
    return `ws://127.0.0.1:${this.port}`;
  }

  async start(binary: string, extraArgs: string[] = []): Promise<void> {
    await this.proxy.listen();
    const proc = spawn(binary, ["--listen", "127.0.0.1", "--port", "0", "--public-base", this.base, ...extraArgs], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.proc = proc;
    // The port comes from stdout's "listening on" line only: stderr names the proxy's address
    // (the public base), and the two pipes may be read in either order.
    let stdout = "";
    proc.stdout!.on("data", (d) => {
      stdout += d;
      this.output += d;
    });
    proc.stderr!.on("data", (d) => (this.output += d));
    this.port = await until("the relay to report its port", () => {
      if (proc.exitCode !== null) throw new Error(`relay exited: ${this.output}`);
      const m = /listening on 127\.0\.0\.1:(\d{2,5})\b/.exec(stdout);
      return m ? Number(m[1]) : undefined;
    });
    this.proxy.target = this.port;
  }

  async stop(): Promise<void> {
    const proc = this.proc;
    if (proc && proc.exitCode === null) {
      const exited = new Promise((r) => proc.once("exit", r));
      proc.kill("SIGTERM");
      await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
      if (proc.exitCode === null) proc.kill("SIGKILL");
    }
    await this.proxy.close();
  }
}

export type Json = Record<string, unknown>;

/** A desktop on /ws/desktop or /ws/room/desktop that records what it receives. */
export class Desktop {
  ws: WebSocket;
  frames: Json[] = [];
  session: { code: string; token: string; resume: string } | undefined;

  constructor(url: string) {
    this.ws = new WebSocket(url);
    this.ws.on("message", (data) => {
      const text = data.toString();
      if (text === "pong") return;
      const msg = JSON.parse(text) as Json;
      if (msg.t === "session") this.session = msg as never;
      this.frames.push(msg);
    });
    this.ws.on("error", () => {});
  }

  static async open(base: string, path = "/ws/desktop"): Promise<Desktop & { session: NonNullable<Desktop["session"]> }> {
    const d = new Desktop(base + path);
    await until("a session message", () => d.session);
    return d as never;
  }

  send(msg: Json): void {
    this.ws.send(JSON.stringify(msg));
  }

  /** The frames received since index `from` that have type t (unwrapping a room's "phone"). */
  of(t: string, from = 0): Json[] {
    return this.frames.slice(from).flatMap((f) => {
      if (f.t === "phone") return (f.m as Json).t === t ? [{ ...(f.m as Json), s: f.s }] : [];
      return f.t === t ? [f] : [];
    });
  }

  async next(t: string, from = 0, count = 1): Promise<Json[]> {
    return until(`${count} "${t}" at the desktop`, () => {
      const got = this.of(t, from);
      return got.length >= count ? got : undefined;
    });
  }

  close(): void {
    this.ws.terminate();
  }
}

export class Phones {
  browser: Browser | undefined;

  async launch(): Promise<void> {
    this.browser = await launchChromium();
  }

  /** A phone-sized touch page. */
  async open(url: string): Promise<{ page: Page; context: BrowserContext; touch: Touch }> {
    const context = await this.browser!.newContext({
      hasTouch: true,
      isMobile: true,
      viewport: { width: 390, height: 780 },
      deviceScaleFactor: 2,
      locale: "sk-SK",
    });
    const page = await context.newPage();
    await page.goto(url);
    return { page, context, touch: new Touch(await context.newCDPSession(page)) };
  }

  async close(): Promise<void> {
    await this.browser?.close();
  }
}

/** One finger, driven through the DevTools protocol the way a touch screen would. */
export class Touch {
  constructor(private cdp: CDPSession) {}
  private async send(type: "touchStart" | "touchMove" | "touchEnd", x: number, y: number): Promise<void> {
    await this.cdp.send("Input.dispatchTouchEvent", { type, touchPoints: type === "touchEnd" ? [] : [{ x, y, id: 1 }] });
  }
  start(x: number, y: number) {
    return this.send("touchStart", x, y);
  }
  move(x: number, y: number) {
    return this.send("touchMove", x, y);
  }
  end() {
    return this.send("touchEnd", 0, 0);
  }
}
