// End-to-end harness: a private X display (Xvfb -displayfd) with openbox and xcompmgr, a private
// home and runtime directory, and the real program started in it. Tests look at what a person
// would see through the X tools (xprop, xwininfo, xdotool).
//
// Each test file runs under dbus-run-session (see tests/CMakeLists.txt), so every program it
// starts shares one private session bus. Paths of the programs come from the environment:
// ZESTREL (the product) and ZESTREL_PROBE (the same program with a control channel, zestrel_probe.cpp).
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export const ZESTREL = process.env.ZESTREL;
export const ZESTREL_PROBE = process.env.ZESTREL_PROBE;
// The tests' small X clients (x11_helper.cpp); the benchmark finds it in the build.
export const X11_HELPER = process.env.X11_HELPER ?? new URL("../../build/tests/x11_helper", import.meta.url).pathname;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls fn until it returns a truthy value; fails with `what` after timeoutMs. */
export async function waitFor(what, fn, timeoutMs = 60_000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(everyMs);
  }
}

export class Desktop {
  constructor() {
    this.children = [];
    this.tmp = mkdtempSync(join(tmpdir(), "zestrel-e2e-"));
    const run = join(this.tmp, "run");
    mkdirSync(run, { recursive: true });
    chmodSync(run, 0o700);
    this.env = {
      ...process.env,
      HOME: join(this.tmp, "home"),
      XDG_RUNTIME_DIR: run,
      XDG_DATA_HOME: join(this.tmp, "data"),
      XDG_CACHE_HOME: join(this.tmp, "cache"),
      XDG_CONFIG_HOME: join(this.tmp, "config"),
      NO_AT_BRIDGE: "1",
    };
  }

  /**
   * Starts Xvfb (width×height), openbox and, unless `compositor` is false, xcompmgr (startCompositor
   * starts it later).
   *
   * Xvfb runs with -noreset. Without it the server resets whenever its last client leaves and closes
   * every client that connected meanwhile: the xprop polls below are such last clients while openbox
   * is still connecting, and openbox, whose next write then raises SIGPIPE, ends with exit code 1
   * and says nothing ("Caught signal 13. Exiting." is a debug message; --debug shows it).
   */
  async start({ width = 1280, height = 800, compositor = true } = {}) {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    this.children.push(xvfb);
    const number = await new Promise((resolve, reject) => {
      let text = "";
      xvfb.stdio[3].on("data", (d) => {
        text += d;
        if (text.includes("\n")) resolve(text.trim());
      });
      xvfb.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
    });
    this.env.DISPLAY = `:${number}`;
    this.width = width;
    this.height = height;
    // Its debug output names the cause should it ever end early (GLib writes debug lines to stdout).
    let wmLog = "";
    const wm = spawn("openbox", ["--debug"], { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
    const keep = (d) => (wmLog = (wmLog + d).slice(-4000));
    wm.stdout.on("data", keep);
    wm.stderr.on("data", keep);
    this.children.push(wm);
    try {
      await waitFor(
        "the window manager",
        () => {
          if (wm.exitCode !== null || wm.signalCode !== null) throw new Error("openbox ended");
          return /window id/.test(this.x("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]));
        },
        60_000,
      );
    } catch (err) {
      throw new Error(`${err.message}; openbox exit ${wm.exitCode} ${wm.signalCode}, said: ${wmLog.split("\n").slice(-25).join("\n")}`);
    }
    if (compositor) await this.startCompositor();
    return this;
  }

  /** Starts xcompmgr and waits until it owns the screen's compositing-manager selection. */
  async startCompositor() {
    this.compositor = this.spawnQuiet("xcompmgr", []);
    await waitFor("the compositing manager", () => this.compositing(), 30_000);
  }

  /** Stops the xcompmgr started by startCompositor. */
  async stopCompositor() {
    const child = this.compositor;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    await ended;
    this.compositor = undefined;
  }

  /** True when a compositing manager owns the screen's _NET_WM_CM_S0 selection (X11_HELPER asks). */
  compositing() {
    const owner = this.x(X11_HELPER, ["owner", "_NET_WM_CM_S0"]).trim();
    return owner !== "" && owner !== "0";
  }

  spawnQuiet(cmd, args) {
    const child = spawn(cmd, args, { env: this.env, stdio: "ignore" });
    this.children.push(child);
    return child;
  }

  /** Runs an X tool synchronously; answers its standard output ("" on failure). */
  x(cmd, args) {
    const r = spawnSync(cmd, args, { env: this.env, encoding: "utf8", timeout: 20_000 });
    return r.status === 0 ? r.stdout : "";
  }

  /** Runs a program to its end; answers {code, stdout, stderr}. */
  runToEnd(cmd, args = [], { env = {}, timeoutMs = 60_000 } = {}) {
    return new Promise((resolve) => {
      const child = spawn(cmd, args, { env: { ...this.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
      let stdout = "";
      let stderr = "";
      child.stdout.on("data", (d) => (stdout += d));
      child.stderr.on("data", (d) => (stderr += d));
      const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
      child.on("exit", (code, signal) => {
        clearTimeout(timer);
        resolve({ code, signal, stdout, stderr });
      });
    });
  }

  /** Starts the program (the product, or the probe with its control channel). */
  startZestrel({ probe = false, env = {} } = {}) {
    const app = new Zestrel(this, probe ? ZESTREL_PROBE : ZESTREL, { ...this.env, ...env });
    this.children.push(app.child);
    return app;
  }

  // --- what a person sees -------------------------------------------------------------------

  /** Top-level client windows whose title is exactly `title` (mapped or not). */
  windowsTitled(title) {
    const ids = this.x("xdotool", ["search", "--name", `^${title}$`]).split(/\s+/).filter(Boolean);
    // xdotool matches without regard to case (GDK's hidden leader window is named "zestrel").
    const exact = `= ${JSON.stringify(title)}`;
    return ids
      .map(Number)
      .filter((id) => this.x("xprop", ["-id", String(id), "WM_NAME"]).trim().endsWith(exact));
  }

  info(id) {
    const text = this.x("xwininfo", ["-id", String(id)]);
    const num = (label) => Number((text.match(new RegExp(`${label}:\\s+(-?\\d+)`)) ?? [])[1]);
    return {
      mapped: /Map State: IsViewable/.test(text),
      x: num("Absolute upper-left X"),
      y: num("Absolute upper-left Y"),
      width: num("Width"),
      height: num("Height"),
    };
  }

  prop(id, name) {
    return this.x("xprop", ["-id", String(id), name]);
  }

  activeWindow() {
    const m = this.x("xprop", ["-root", "_NET_ACTIVE_WINDOW"]).match(/window id # (0x[0-9a-f]+)/);
    return m ? Number(m[1]) : 0;
  }

  /** Managed windows, bottom to top. */
  stacking() {
    const m = this.x("xprop", ["-root", "_NET_CLIENT_LIST_STACKING"]).match(/window id # (.*)/);
    return m ? m[1].split(",").map((s) => Number(s.trim())) : [];
  }

  /** The deepest window that takes the pointer at (x, y), as the X server decides (input shapes count). */
  windowAt(x, y) {
    this.x("xdotool", ["mousemove", String(x), String(y)]);
    const m = this.x("xdotool", ["getmouselocation", "--shell"]).match(/WINDOW=(\d+)/);
    return m ? Number(m[1]) : 0;
  }

  /** The colour a person sees at (x, y), as [r, g, b] 0–255 (composited screenshot). */
  pixel(x, y) {
    const text = this.x("import", ["-window", "root", "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-"]);
    const m = text.match(/\((\d+),(\d+),(\d+)/);
    return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
  }

  /** WM_STATE of a client window: "Normal", "Iconic", "Withdrawn" or "". */
  wmState(id) {
    const m = this.prop(id, "WM_STATE").match(/window state: (\w+)/);
    return m ? m[1] : "";
  }

  /** Ends every process this desktop started (the programs first, the X server last). */
  async stop() {
    const alive = (c) => c.exitCode === null && c.signalCode === null;
    for (const child of [...this.children].reverse()) {
      if (!alive(child)) continue;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      const timer = setTimeout(() => alive(child) && child.kill("SIGKILL"), 5_000);
      await ended;
      clearTimeout(timer);
    }
    // WebKit's helper processes may still be writing their caches for a while after the program ended;
    // a directory left behind in the temporary folder is no fault of the program under test.
    try {
      rmSync(this.tmp, { recursive: true, force: true, maxRetries: 25, retryDelay: 200 });
    } catch (err) {
      console.error(`# left ${this.tmp} behind: ${err.message}`);
    }
  }
}

export class Zestrel {
  constructor(desktop, path, env) {
    this.desktop = desktop;
    this.child = spawn(path, [], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.stderr = "";
    this.child.stderr.on("data", (d) => (this.stderr += d));
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
    this.nextId = 1;
    this.pending = new Map();
    this.ready = new Promise((resolve) => (this.onReady = resolve));
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      if (msg.ready) this.onReady();
      const waiter = this.pending.get(msg.id);
      if (waiter) {
        this.pending.delete(msg.id);
        waiter(msg);
      }
    });
  }

  get running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  /** Probe only: sends one request and answers the reply object. */
  request(op, fields = {}) {
    const id = this.nextId++;
    const reply = new Promise((resolve) => this.pending.set(id, resolve));
    this.child.stdin.write(JSON.stringify({ id, op, ...fields }) + "\n");
    return reply;
  }

  /** Probe only: runs `js` as the body of an async function in a page; answers its value or throws. */
  async evaluate(label, js) {
    const r = await this.request("eval", { label, js });
    if (!r.ok) throw new Error(`eval in ${label} failed: ${r.error}`);
    return r.value;
  }

  /** Probe only: waits until both pages have loaded the bridge (window.__zestrelDispatch exists). */
  async pagesLoaded() {
    await this.ready;
    for (const label of ["pairing", "overlay"]) {
      await waitFor(`the ${label} page`, () =>
        this.evaluate(label, "return document.readyState === 'complete' && typeof window.__zestrelDispatch === 'function'"),
      );
    }
  }

  /** The overlay and the pairing window, once the program has created both. */
  async windows() {
    const overlay = await waitFor("the overlay window", () => this.desktop.windowsTitled("Zestrel overlay")[0]);
    const pairing = await waitFor("the pairing window", () => this.desktop.windowsTitled("Zestrel")[0]);
    return { overlay, pairing };
  }
}

/** Runs body with a fresh desktop and always tears it down. */
export async function withDesktop(options, body) {
  const desktop = new Desktop();
  try {
    await desktop.start(options);
    return await body(desktop);
  } finally {
    await desktop.stop();
  }
}
