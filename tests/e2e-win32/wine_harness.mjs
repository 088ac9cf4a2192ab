// End-to-end harness for the Windows program under Wine: a private X display with openbox (and
// trayer where a test asks), a fresh wineserver for the test's prefix, the test twin of zestrel.exe
// (zestrel_twin.cpp: the real Win32 backend with a stand-in page engine and a control channel) and
// small Wine helper programs (wine_helper.cpp). Paths come from the environment: ZESTREL_TWIN,
// ZESTREL_EXE, WINE_HELPER, ZESTREL_WINE_E2E_PREFIX.
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { Desktop, waitFor } from "../e2e/harness.mjs";

export { waitFor };
export const TWIN = process.env.ZESTREL_TWIN;
export const WINE_HELPER = process.env.WINE_HELPER;
const PREFIX = process.env.ZESTREL_WINE_E2E_PREFIX;
const here = dirname(fileURLToPath(import.meta.url));

// The overlay's extended styles.
export const WS_EX = {
  TOPMOST: 0x8,
  TRANSPARENT: 0x20,
  TOOLWINDOW: 0x80,
  LAYERED: 0x80000,
  NOREDIRECTIONBITMAP: 0x200000,
  NOACTIVATE: 0x8000000,
};
export const VK_RIGHT = 0x27;

/** A program under Wine with line-based standard streams. */
class WineProcess {
  constructor(env, exe, args) {
    this.child = spawn("wine", [exe, ...args], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.lines = [];
    this.waiters = [];
    this.stderr = "";
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
    this.child.stderr.on("data", (d) => (this.stderr += d));
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      this.lines.push(line);
      for (const w of [...this.waiters]) w();
    });
  }

  /** The first line (from `from` on) that matches; waits for it. */
  async line(re, { from = 0, timeoutMs = 60_000 } = {}) {
    return waitFor(`a line matching ${re}`, () => this.lines.slice(from).find((l) => re.test(l)), timeoutMs, 50);
  }

  send(text) {
    this.child.stdin.write(text + "\n");
  }

  kill() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGKILL");
  }
}

/** The test twin with its control channel. */
export class Twin extends WineProcess {
  constructor(env, args = []) {
    super(env, TWIN, args);
    this.nextId = 1;
  }

  async ready() {
    const line = await this.line(/"ready"/, { timeoutMs: 120_000 });
    this.pid = JSON.parse(line).pid;
    return this;
  }

  /** Sends one request and answers its reply object. */
  async request(op, fields = {}) {
    const id = this.nextId++;
    const from = this.lines.length;
    this.send(JSON.stringify({ id, op, ...fields }));
    const idOf = (line) => {
      try {
        return JSON.parse(line).id;
      } catch {
        return undefined;
      }
    };
    return JSON.parse(await waitFor(`the answer to ${op}`, () => this.lines.slice(from).find((l) => idOf(l) === id), 60_000, 20));
  }

  async value(op, fields = {}) {
    const reply = await this.request(op, fields);
    if (!reply.ok) throw new Error(`${op} failed: ${reply.error}`);
    return reply.value;
  }

  /** A page message as the page of `label` would post it; answers the page's answer. */
  async fromPage(label, message) {
    return (await this.request("page_message", { label, message })).answer;
  }

  invoke(command, args) {
    return this.fromPage("overlay", { kind: "invoke", command, args });
  }
}

/** Builds the monitor helper (a Linux X client) once per change of its source. */
function monitorsTool() {
  const source = join(here, "x11_monitors.c");
  const out = join(process.env.ZESTREL_WINE_E2E_TOOLS ?? join(PREFIX, "..", "e2e-tools"), "x11_monitors");
  if (!existsSync(out) || statSync(out).mtimeMs < statSync(source).mtimeMs) {
    mkdirSync(dirname(out), { recursive: true });
    execFileSync("cc", ["-O2", source, "-o", out, "-lX11", "-lXrandr"]);
  }
  return out;
}

export class WineDesktop {
  constructor() {
    this.desktop = new Desktop();
    this.processes = [];
  }

  get env() {
    return this.desktop.env;
  }

  x(cmd, args) {
    return this.desktop.x(cmd, args);
  }

  /**
   * A fresh X display with openbox and trayer (and monitors, as [[name, x, y, w, h], ...], first primary) and a fresh
   * wineserver that sees them. Wine caches the display layout in its server: a new layout needs a
   * new server.
   */
  async start({ width = 1280, height = 800, monitors = null, tray = true } = {}) {
    await this.desktop.start({ width, height });
    Object.assign(this.desktop.env, {
      WINEPREFIX: PREFIX,
      WINEDEBUG: "-all",
      WINEDLLOVERRIDES: "mscoree,mshtml=",
    });
    if (tray) await this.startTray();
    if (monitors) {
      const tool = spawn(monitorsTool(), monitors.flat().map(String), { env: this.env, stdio: ["ignore", "pipe", "ignore"] });
      this.desktop.children.push(tool);
      await new Promise((resolve, reject) => {
        createInterface({ input: tool.stdout }).once("line", resolve);
        tool.once("exit", (code) => reject(new Error(`x11_monitors ended with ${code}`)));
      });
    }
    this.wine(["wineserver", "-k"]);
    this.wine(["wineserver", "-w"]);
    // A persistent server with closed streams: Wine's helpers must not hold the test's pipes.
    this.wine(["wineserver", "-p"]);
    this.wine(["wine", "cmd", "/c", "exit"]);
    return this;
  }

  /** A tray host along the bottom edge, as Windows always has one: without it Wine shows tray icons
   * in a window of its own ("Wine System Tray"), which takes the activation. */
  async startTray() {
    this.desktop.spawnQuiet("trayer", [
      "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
      "--SetDockType", "true", "--transparent", "false", "--tint", "0xffffff", "--expand", "false",
    ]);
    await waitFor("the tray host", () => this.x("xdotool", ["search", "--class", "trayer"]).trim() !== "");
  }

  wine([cmd, ...args]) {
    spawnSync(cmd, args, { env: this.env, stdio: "ignore", timeout: 120_000 });
  }

  startTwin(args = []) {
    const twin = new Twin(this.env, args);
    this.processes.push(twin);
    return twin.ready();
  }

  /** A Wine helper program that writes "ready" when its window is up. */
  async helper(...args) {
    const p = new WineProcess(this.env, WINE_HELPER, args.map(String));
    this.processes.push(p);
    await p.line(/^ready$/);
    return p;
  }

  /** Runs the helper to its end; answers its standard output. */
  helperOutput(...args) {
    const r = spawnSync("wine", [WINE_HELPER, ...args.map(String)], { env: this.env, encoding: "utf8", timeout: 60_000 });
    return r.stdout ?? "";
  }

  /**
   * The tray icon as trayer shows it: Wine embeds a window of its explorer.exe for each icon (the
   * tooltip is not on it). Answers {id, x, y, width, height} once it is mapped.
   */
  async trayIcon() {
    return waitFor("the tray icon inside trayer", () => {
      for (const panel of this.x("xdotool", ["search", "--class", "trayer"]).trim().split(/\s+/).filter(Boolean)) {
        const m = this.x("xwininfo", ["-tree", "-id", panel]).match(/(0x[0-9a-f]+) .*\("explorer\.exe"/);
        if (!m) continue;
        const info = this.desktop.info(Number(m[1]));
        if (info.mapped) return { id: Number(m[1]), ...info };
      }
      return null;
    });
  }

  /** Brings the catcher back to the foreground (Wine's own tray icon window takes it when trayer embeds it). */
  async activate(catcher) {
    await waitFor("the catcher in the foreground", async () => {
      const from = catcher.lines.length;
      catcher.send("activate");
      await catcher.line(/^activated$/, { from });
      await sleep(200);
      return (await this.foregroundTitle(catcher)) === "catcher";
    }, 60_000, 300);
  }

  /** The foreground window's title, as the catcher asks Windows ("title|class" with withClass). */
  async foregroundTitle(catcher, { withClass = false } = {}) {
    const from = catcher.lines.length;
    catcher.send("fg");
    const answer = (await catcher.line(/^fg /, { from })).slice(3);
    return withClass ? answer : answer.replace(/\|[^|]*$/, "");
  }

  async stop() {
    for (const p of this.processes) p.kill();
    this.wine(["wineserver", "-k"]);
    await this.desktop.stop();
  }
}

/** Runs body with a started WineDesktop and always stops it. */
export async function withWine(options, body) {
  const wd = new WineDesktop();
  try {
    await wd.start(options);
    await body(wd);
  } finally {
    await wd.stop();
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
