// Plumbing for the whole-talk tests: a relay process the test can stall, kill and start again
// behind a fixed address, a network in front of it that can go down, and a phone page whose
// visibility the test sets (a locked screen) and whose socket frames it reads.
import { spawn, type ChildProcess } from "node:child_process";
import type { Browser, BrowserContext, CDPSession, Page, WebSocket as PageSocket } from "playwright-core";
import { CutProxy, until } from "./harness";

/** The phone's network: a TCP proxy that can cut every connection and refuse new ones. */
export class PhoneNetwork extends CutProxy {
  get base(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** The network is gone: open connections are cut, new ones refused. */
  down(): void {
    this.refusing = true;
    this.cut();
  }

  up(): void {
    this.refusing = false;
  }
}

/** The relay binary on a port of its own, whose phone page lives at the network's address. */
export class RelayProcess {
  proc: ChildProcess | undefined;
  port = 0;
  output = "";

  constructor(
    private binary: string,
    private publicBase: string,
    private args: string[],
  ) {}

  get wsBase(): string {
    return `ws://127.0.0.1:${this.port}`;
  }

  async start(): Promise<void> {
    this.output = "";
    const proc = spawn(this.binary, ["--listen", "127.0.0.1", "--port", "0", "--public-base", this.publicBase, ...this.args], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.proc = proc;
    proc.stdout!.on("data", (d) => (this.output += d));
    proc.stderr!.on("data", (d) => (this.output += d));
    this.port = await until("the relay to listen", () => {
      if (proc.exitCode !== null) throw new Error(`relay exited: ${this.output}`);
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(this.output);
      return m ? Number(m[1]) : undefined;
    });
  }

  signal(sig: NodeJS.Signals): void {
    this.proc?.kill(sig);
  }

  async kill(): Promise<void> {
    const proc = this.proc;
    if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
    const exited = new Promise((r) => proc.once("exit", r));
    proc.kill("SIGCONT");
    proc.kill("SIGKILL");
    await exited;
  }
}

export type Frame = { at: number; dir: "in" | "out"; text: string; json: Record<string, unknown> | undefined };

/** A phone page: real touch input, a settable screen lock, and every frame of its sockets. */
export class PhonePage {
  frames: Frame[] = [];
  cdp!: CDPSession;
  private constructor(
    readonly context: BrowserContext,
    readonly page: Page,
  ) {}

  static async open(browser: Browser, url: string): Promise<PhonePage> {
    const context = await browser.newContext({
      hasTouch: true,
      isMobile: true,
      viewport: { width: 390, height: 780 },
      deviceScaleFactor: 2,
      locale: "sk-SK",
    });
    // The screen lock as the page sees it: document.visibilityState, set by the test.
    await context.addInitScript(() => {
      const w = window as unknown as { __hidden?: boolean };
      Object.defineProperty(Document.prototype, "visibilityState", { get: () => (w.__hidden ? "hidden" : "visible"), configurable: true });
      Object.defineProperty(Document.prototype, "hidden", { get: () => w.__hidden === true, configurable: true });
    });
    const page = await context.newPage();
    const p = new PhonePage(context, page);
    page.on("websocket", (ws: PageSocket) => {
      const note = (dir: "in" | "out", payload: string | Buffer) => {
        const text = payload.toString();
        let json: Record<string, unknown> | undefined;
        try {
          json = JSON.parse(text) as Record<string, unknown>;
        } catch {
          json = undefined;
        }
        p.frames.push({ at: Date.now(), dir, text, json });
      };
      ws.on("framesent", (f) => note("out", f.payload));
      ws.on("framereceived", (f) => note("in", f.payload));
    });
    p.cdp = await context.newCDPSession(page);
    await page.goto(url);
    return p;
  }

  /** The link's state as the page shows it (the app element's data-state). */
  state(): Promise<string | undefined> {
    return this.page.evaluate(() => document.getElementById("app")?.dataset.state);
  }

  async waitState(state: string, timeoutMs = 15_000): Promise<void> {
    await until(`the phone's state ${state}`, async () => (await this.state()) === state, timeoutMs);
  }

  /** The screen locks: the page is hidden (and told so), then frozen like a sleeping phone's. */
  async lock(): Promise<void> {
    await this.page.evaluate(() => {
      (window as unknown as { __hidden: boolean }).__hidden = true;
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await this.cdp.send("Page.setWebLifecycleState", { state: "frozen" });
  }

  async unlock(): Promise<void> {
    await this.cdp.send("Page.setWebLifecycleState", { state: "active" });
    await this.page.evaluate(() => {
      (window as unknown as { __hidden: boolean }).__hidden = false;
      document.dispatchEvent(new Event("visibilitychange"));
    });
  }

  /** Frames of type t (sent or received) since index `from`. */
  of(t: string, dir: "in" | "out", from = 0): Record<string, unknown>[] {
    return this.frames
      .slice(from)
      .filter((f) => f.dir === dir && f.json?.t === t)
      .map((f) => f.json!);
  }

  async close(): Promise<void> {
    await this.context.close();
  }
}
