// Test harness: starts the built relay on a free loopback port and talks to it with real
// WebSocket clients.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import WebSocket from "ws";

const here = dirname(fileURLToPath(import.meta.url));
export const RELAY_BIN = process.env.ZESTREL_RELAY_BIN ?? resolve(here, "../../build/relay/zestrel-relay");

export interface Relay {
  port: number;
  http: string;
  ws: string;
  origin: string;
  proc: ChildProcess;
  stderr: () => string;
  stdout: () => string;
  stop: () => Promise<number | null>;
}

export async function startRelay(args: string[] = [], scheme: "http" | "https" = "http"): Promise<Relay> {
  if (!existsSync(RELAY_BIN)) throw new Error(`relay binary missing: ${RELAY_BIN} (build it first)`);
  // ZESTREL_RELAY_IO=epoll runs a suite on one system call per receive and send (auto: batched).
  const io = process.env.ZESTREL_RELAY_IO ? ["--io", process.env.ZESTREL_RELAY_IO] : [];
  const proc = spawn(RELAY_BIN, ["--port", "0", ...io, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let err = "";
  let out = "";
  proc.stderr!.on("data", (d: Buffer) => (err += d.toString()));
  proc.stdout!.on("data", (d: Buffer) => (out += d.toString()));
  const port = await new Promise<number>((res, rej) => {
    const timer = setTimeout(() => rej(new Error("relay did not start: " + err)), 20_000);
    proc.stdout!.on("data", () => {
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        res(Number(m[1]));
      }
    });
    proc.on("exit", (code) => {
      clearTimeout(timer);
      rej(new Error(`relay exited with ${code}: ${err}`));
    });
  });
  const exited = new Promise<number | null>((res) => proc.on("exit", (code) => res(code)));
  const wsScheme = scheme === "https" ? "wss" : "ws";
  return {
    port,
    http: `${scheme}://127.0.0.1:${port}`,
    ws: `${wsScheme}://127.0.0.1:${port}`,
    origin: `${scheme}://127.0.0.1:${port}`,
    proc,
    stderr: () => err,
    stdout: () => out,
    stop: async () => {
      if (proc.exitCode === null) proc.kill("SIGTERM");
      return exited;
    },
  };
}

export type Msg = Record<string, unknown>;

/** A WebSocket client that records every frame and lets a test wait for the next one. */
export class Client {
  readonly frames: string[] = [];
  private readIndex = 0;
  private waiters: (() => void)[] = [];
  closed = false;
  closeCode = 0;
  private closedPromise: Promise<void>;

  constructor(readonly ws: WebSocket) {
    ws.on("message", (data, isBinary) => {
      if (!isBinary) this.frames.push(data.toString());
      this.wake();
    });
    this.closedPromise = new Promise((res) =>
      ws.on("close", (code) => {
        this.closed = true;
        this.closeCode = code;
        this.wake();
        res();
      }),
    );
    ws.on("error", () => {});
  }

  static async open(url: string, opts: WebSocket.ClientOptions = {}): Promise<Client> {
    const ws = new WebSocket(url, opts);
    const c = new Client(ws);
    await new Promise<void>((res, rej) => {
      ws.once("open", () => res());
      ws.once("unexpected-response", (_req, resp) => rej(new Error(`HTTP ${resp.statusCode}`)));
      ws.once("error", rej);
    });
    return c;
  }

  private wake() {
    const w = this.waiters;
    this.waiters = [];
    for (const f of w) f();
  }

  private async waitFor<T>(check: () => T | undefined, timeoutMs: number, what: string): Promise<T> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const v = check();
      if (v !== undefined) return v;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}; frames: ${this.frames.slice(this.readIndex).join(" | ")}`);
      await new Promise<void>((res) => {
        const t = setTimeout(res, left);
        this.waiters.push(() => {
          clearTimeout(t);
          res();
        });
      });
    }
  }

  /** The next unread frame, as text. */
  async nextText(timeoutMs = 10_000): Promise<string> {
    return this.waitFor(
      () => (this.readIndex < this.frames.length ? this.frames[this.readIndex++] : undefined),
      timeoutMs,
      "a frame",
    );
  }

  /** The next unread frame, parsed. */
  async next(timeoutMs = 10_000): Promise<Msg> {
    return JSON.parse(await this.nextText(timeoutMs)) as Msg;
  }

  /** Skips frames until one with type `t` arrives; gives it. */
  async nextOfType(t: string, timeoutMs = 10_000): Promise<Msg> {
    for (;;) {
      const text = await this.nextText(timeoutMs);
      if (text === t) return { t };
      const m = JSON.parse(text) as Msg;
      if (m.t === t) return m;
    }
  }

  unread(): string[] {
    return this.frames.slice(this.readIndex);
  }

  send(m: Msg | string) {
    this.ws.send(typeof m === "string" ? m : JSON.stringify(m));
  }

  async waitClosed(timeoutMs = 10_000): Promise<number> {
    await this.waitFor(() => (this.closed ? true : undefined), timeoutMs, "close");
    return this.closeCode;
  }

  close() {
    this.ws.close();
    return this.closedPromise;
  }

  /** Drops the TCP connection without a close handshake, like a phone losing its network. */
  drop() {
    this.ws.terminate();
    return this.closedPromise;
  }
}

export interface Session {
  desktop: Client;
  code: string;
  token: string;
  resume: string;
}

export async function openDesktop(relay: Relay, room = false): Promise<Session> {
  const desktop = await Client.open(`${relay.ws}${room ? "/ws/room/desktop" : "/ws/desktop"}`);
  const s = await desktop.next();
  if (s.t !== "session") throw new Error("first frame is not session: " + JSON.stringify(s));
  return { desktop, code: s.code as string, token: s.token as string, resume: s.resume as string };
}

export async function openPhone(relay: Relay, origin = relay.origin): Promise<Client> {
  return Client.open(`${relay.ws}/ws/phone`, { headers: { Origin: origin } });
}

/** A phone that joined with the QR code's token; gives the phone and its welcome. */
export async function joinPhone(relay: Relay, s: { code: string; token: string }): Promise<[Client, Msg]> {
  const phone = await openPhone(relay);
  phone.send({ t: "join", code: s.code, token: s.token });
  return [phone, await phone.next()];
}

export async function resumeDesktop(relay: Relay, s: Session, room = false): Promise<Client> {
  const path = room ? "/ws/room/desktop" : "/ws/desktop";
  return Client.open(`${relay.ws}${path}?code=${s.code}&resume=${encodeURIComponent(s.resume)}`);
}

export async function health(relay: Relay): Promise<{ ok: boolean; sessions: number; phones: number; connections: number }> {
  const res = await fetch(`${relay.http}/healthz`);
  return (await res.json()) as { ok: boolean; sessions: number; phones: number; connections: number };
}

/** Polls `check` until it holds. */
export async function until(check: () => Promise<boolean> | boolean, timeoutMs = 10_000, what = "condition") {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
