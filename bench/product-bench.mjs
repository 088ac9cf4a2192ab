// Benchmark of the whole product under Xvfb: the real program (the probe build, which is the same
// program with a control channel), the real relay and a phone played by Chromium.
//
// Prints, for each WebKit configuration asked for (CONFIGS below; the host's own choice first):
//   - latency of a finger movement, over N moves: from the phone page's WebSocket.send of a "move"
//     to the end of the overlay page's next animation frame (the frame in which the renderer draws
//     it), and on to the screen: the first time the compositing manager repaints the screen under
//     the dot that frame drew (XDamage on the root window). Each stage is shown on its own:
//     phone -> page (through the relay), page -> end of frame, end of frame -> screen;
//   - whether the picture is right: after the finger lifts and the dot fades, nothing red stays
//     on the screen where it moved; a dot held still keeps its glow as drawn (no piling up);
//   - CPU of the program (all its processes) while the phone draws continuously, and over an idle
//     period with the phone paired and not touching, with the number of frames the overlay drew;
//   - the same drawing with the phone's spotlight on (the screen darkened but for a circle around
//     the dot): CPU per overlay frame and the page's own time per frame, beside those without it;
//   - memory: PSS summed over the program's processes, next to a minimal one-window WebKitGTK program.
// Figures only; nothing here passes or fails.
//
// Run: bash bench/run.sh [--moves N] [--idle-seconds S] [--modes default,composited,direct,...]
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const build = join(root, "build");
process.env.ZESTREL_PROBE ??= join(build, "tests", "zestrel_probe");
process.env.ZESTREL_RELAY ??= join(build, "relay", "zestrel-relay");
const { waitFor, withDesktop } = await import("../tests/e2e/harness.mjs");
const { KEEP_SOCKETS, Phones, areaPixels, currentView, startRelay } = await import("../tests/e2e/product_support.mjs");

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : dflt;
};
const MOVES = Number(opt("moves", 1000));
// The spotlight's drawing is measured for CPU and frame cost only, over fewer moves.
const SPOT_MOVES = Math.min(MOVES, 500);
const IDLE_S = Number(opt("idle-seconds", 60));
const MODES = opt("modes", "default,composited,direct").split(",");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The WebKit configurations: environment of the program, and WebKit settings of the overlay's view
// (set through the probe before the overlay page reloads). ZESTREL_RENDERING forces the host's path:
// "composited", or "direct" (WebKit's non-composited drawing, hardware-acceleration policy never).
const CONFIGS = {
  default: { about: "the host's choice", env: {} },
  composited: { about: "compositing (ZESTREL_RENDERING=composited)", env: { ZESTREL_RENDERING: "composited" } },
  direct: { about: "non-composited through the setting (ZESTREL_RENDERING=direct)", env: { ZESTREL_RENDERING: "direct" } },
  "direct-env": { about: "non-composited through WEBKIT_DISABLE_COMPOSITING_MODE=1", env: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" } },
  "composited-no-dmabuf": {
    about: "compositing, WEBKIT_DISABLE_DMABUF_RENDERER=1",
    env: { ZESTREL_RENDERING: "composited", WEBKIT_DISABLE_DMABUF_RENDERER: "1" },
  },
  "composited-skia-cpu": {
    about: "compositing, WEBKIT_SKIA_ENABLE_CPU_RENDERING=1",
    env: { ZESTREL_RENDERING: "composited", WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" },
  },
  "composited-cpu-canvas": {
    about: "compositing, enable-2d-canvas-acceleration off",
    env: { ZESTREL_RENDERING: "composited" },
    settings: { "enable-2d-canvas-acceleration": false },
  },
  "composited-damage": {
    about: "compositing, feature UseDamagingInformationForCompositing on",
    env: { ZESTREL_RENDERING: "composited" },
    settings: { "feature:UseDamagingInformationForCompositing": true },
  },
  "composited-damage-cpu-canvas": {
    about: "compositing, UseDamagingInformationForCompositing on, enable-2d-canvas-acceleration off",
    env: { ZESTREL_RENDERING: "composited" },
    settings: { "feature:UseDamagingInformationForCompositing": true, "enable-2d-canvas-acceleration": false },
  },
  "composited-cpu-drawing": {
    about: "compositing, features AcceleratedDrawing and CanvasUsesAcceleratedDrawing off (layers and canvases painted by the CPU)",
    env: { ZESTREL_RENDERING: "composited" },
    settings: { "feature:AcceleratedDrawing": false, "feature:CanvasUsesAcceleratedDrawing": false },
  },
  "composited-skia-cpu-cpu-canvas": {
    about: "compositing, WEBKIT_SKIA_ENABLE_CPU_RENDERING=1, enable-2d-canvas-acceleration off",
    env: { ZESTREL_RENDERING: "composited", WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" },
    settings: { "enable-2d-canvas-acceleration": false },
  },
};

// --- helper programs ------------------------------------------------------------------------------
const MINIMAL = join(build, "bench", "minimal_webkit");
const SCREEN_WATCH = join(build, "bench", "screen_watch");
function buildHelpers() {
  mkdirSync(dirname(MINIMAL), { recursive: true });
  const flags = spawnSync("pkg-config", ["--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"], { encoding: "utf8" }).stdout.trim().split(/\s+/);
  let r = spawnSync("cc", ["-O2", "-o", MINIMAL, join(root, "bench", "minimal_webkit.c"), ...flags], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`cannot build the minimal WebKitGTK program: ${r.stderr}`);
  r = spawnSync("cc", ["-O2", "-o", SCREEN_WATCH, join(root, "bench", "screen_watch.c"), "-lX11", "-lXdamage", "-lXfixes"], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`cannot build screen_watch: ${r.stderr}`);
}

/** Records the root window's damage reports from now until stop(): [[wall ms, x, y, w, h], ...]. */
async function watchScreen(desktop) {
  const child = spawn(SCREEN_WATCH, ["damage"], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
  const events = [];
  let text = "";
  let ready;
  const isReady = new Promise((r) => (ready = r));
  child.stdout.on("data", (d) => {
    text += d;
    let nl;
    while ((nl = text.indexOf("\n")) >= 0) {
      const line = text.slice(0, nl);
      text = text.slice(nl + 1);
      if (line === "ready") ready();
      else events.push(line.split(" ").map(Number));
    }
  });
  await isReady;
  return {
    events,
    stop: () => new Promise((r) => { child.on("exit", r); child.stdin.end(); }),
  };
}

/** How red a pixel is: red minus the larger of green and blue (0 for greys). */
const redExcess = ([, , r, g, b]) => r - Math.max(g, b);

// --- processes ---------------------------------------------------------------------------------
const TICK = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout) || 100;

/** The process and all its descendants (WebKit's web and network processes are children of the UI process). */
function tree(pid) {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // ended meanwhile
    }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) for (const [p, pp] of parent) if (pp === out[i]) out.push(p);
  return out;
}

function threadIds(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).map(Number);
  } catch {
    return [];
  }
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

/** CPU seconds (user + system) used so far by each process of the tree. */
function cpuTimes(pids) {
  const t = new Map();
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      t.set(pid, (Number(f[11]) + Number(f[12])) / TICK);
    } catch {
      t.set(pid, 0);
    }
  }
  return t;
}

/** CPU share of one core used by the tree between two samples, over `seconds`. */
function cpuShare(before, after, seconds) {
  let used = 0;
  for (const [pid, t] of after) used += t - (before.get(pid) ?? 0);
  return (100 * used) / seconds;
}

/** PSS in MiB of each process of the tree. */
function pss(pids) {
  const out = [];
  for (const pid of pids) {
    try {
      const kb = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]);
      out.push({ pid, comm: comm(pid), mib: kb / 1024 });
    } catch {
      // ended meanwhile
    }
  }
  return out;
}
const total = (list) => list.reduce((s, p) => s + p.mib, 0);

// --- measuring hooks ---------------------------------------------------------------------------
// A clock both browsers share: the wall clock at the page's time origin plus its monotonic time.
const CLOCK = "performance.timeOrigin + performance.now()";

// Overlay page, before its own scripts: the arrival of every "move" frame (before the page handles
// it) and the end of every animation-frame callback.
const OVERLAY_HOOK = `(() => {
  const clock = () => ${CLOCK};
  const B = (window.__bench = { arrivals: [], frames: [], rafCount: 0, rafMs: 0, recording: true, dot: null });
  // The centre of the largest disc drawn on the laser canvas in this frame: where the dot is.
  const arc = CanvasRenderingContext2D.prototype.arc;
  CanvasRenderingContext2D.prototype.arc = function (x, y, r, ...rest) {
    if (this.canvas.id === "laser" && (B.dot === null || r > B.dot[2])) B.dot = [x, y, r];
    return arc.call(this, x, y, r, ...rest);
  };
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...a) {
      super(...a);
      this.addEventListener("message", (e) => {
        if (B.recording && typeof e.data === "string" && e.data.includes('"t":"move"')) {
          const m = /"seq":(\\d+)/.exec(e.data);
          if (m) B.arrivals.push([Number(m[1]), clock()]);
        }
      });
    }
  };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => {
    B.rafCount++;
    B.dot = null;
    const start = performance.now();
    try { cb(t); } finally {
      B.rafMs += performance.now() - start;
      if (B.recording) B.frames.push([clock(), B.dot]);
    }
  });
})();`;

// Phone page, before its own scripts: the moment each "move" leaves through the WebSocket.
const PHONE_HOOK = `(() => {
  const clock = () => ${CLOCK};
  window.__sent = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (d) {
    if (typeof d === "string" && d.includes('"t":"move"')) {
      const m = /"seq":(\\d+)/.exec(d);
      if (m) window.__sent.push([Number(m[1]), clock()]);
    }
    return send.call(this, d);
  };
})();`;

/** Offset of a page's shared clock from this process's, by the round trip with the smallest delay. */
async function clockOffset(readPageClock) {
  let best = { rtt: Infinity, offset: 0 };
  for (let i = 0; i < 15; i++) {
    const t0 = performance.timeOrigin + performance.now();
    const page = await readPageClock();
    const t1 = performance.timeOrigin + performance.now();
    if (t1 - t0 < best.rtt) best = { rtt: t1 - t0, offset: page - (t0 + t1) / 2 };
  }
  return best;
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];
const fmt = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : "n/a");
function summary(values) {
  const s = [...values].sort((a, b) => a - b);
  return { n: s.length, median: quantile(s, 0.5), p90: quantile(s, 0.9), p99: quantile(s, 0.99), max: s.at(-1) };
}

// --- one run ------------------------------------------------------------------------------------
async function runMode(mode) {
  const config = CONFIGS[mode];
  if (!config) throw new Error(`unknown configuration ${mode}; known: ${Object.keys(CONFIGS).join(", ")}`);
  const env = config.env;
  const result = { mode: `${mode}: ${config.about}`, load: loadAverage() };
  await withDesktop({ width: 1280, height: 800 }, async (desktop) => {
    // Every program this desktop starts from here on gets the mode's variables.
    Object.assign(desktop.env, env);
    await startRelay(desktop);
    const app = desktop.startZestrel({ probe: true });
    const phones = await new Phones().launch();
    try {
      await app.pagesLoaded();
      // The host's rendering decision, once it is made (the self-check runs when the page has loaded).
      result.rendering = await waitFor("the overlay's rendering path decided", async () => {
        const r = await app.request("rendering", { label: "overlay" });
        return r.ok && r.value.decided ? r.value : null;
      }, 60_000);
      for (const [name, value] of Object.entries(config.settings ?? {})) {
        const s = await app.request("webkit_setting", { label: "overlay", name, value });
        if (!s.ok) throw new Error(`webkit_setting ${name}: ${s.error}`);
      }
      // Hooks in the overlay page: added before its scripts, then a reload (a fresh relay session).
      const r = await app.request("init_script", { label: "overlay", js: OVERLAY_HOOK });
      if (!r.ok) throw new Error(`init_script: ${r.error}`);
      await waitFor("the reloaded overlay page", () =>
        app.evaluate("overlay", "return document.readyState === 'complete' && !!window.__bench && typeof window.__zestrelDispatch === 'function'"));
      const view = await waitFor("a waiting view from the reloaded page", async () => {
        const v = await currentView(app);
        return v.status === "waiting" ? v : null;
      });
      const phone = await phones.open(view.pairUrl, PHONE_HOOK + KEEP_SOCKETS);
      await waitFor("the phone connected", async () => (await phone.status()) === "Pripojen\u00e9");
      await sleep(2000);

      const overlayClock = await clockOffset(() => app.evaluate("overlay", `return ${CLOCK};`));
      const phoneClock = await clockOffset(() => phone.page.evaluate(CLOCK));
      result.clocks = { overlayOffset: overlayClock.offset, overlayRtt: overlayClock.rtt, phoneOffset: phoneClock.offset, phoneRtt: phoneClock.rtt };

      // Where the overlay's view lies on the screen.
      const [overlayWindow] = desktop.windowsTitled("Zestrel overlay");
      const overlayAt = overlayWindow ? desktop.info(overlayWindow) : { x: 0, y: 0 };

      // Drawing: a finger circles on the pad, one touch move every 16 ms, until N moves have left.
      await app.evaluate("overlay", "window.__bench.arrivals = []; window.__bench.frames = []; return true;");
      const screen = await watchScreen(desktop);
      const pids = tree(app.child.pid);
      const cpu0 = cpuTimes(pids);
      const t0 = Date.now();
      const pageMs0 = await app.evaluate("overlay", "return window.__bench.rafMs;");
      const sentBefore = await circle(phone, MOVES);
      await sleep(1500);
      const drawSeconds = (Date.now() - t0) / 1000;
      const cpu1 = cpuTimes(tree(app.child.pid));
      result.drawCpu = cpuShare(cpu0, cpu1, drawSeconds);
      result.drawSeconds = drawSeconds;
      result.drawPageMs = (await app.evaluate("overlay", "return window.__bench.rafMs;")) - pageMs0;
      await screen.stop();

      const sent = (await phone.page.evaluate("window.__sent")).slice(sentBefore);
      const { arrivals, frames } = await app.evaluate("overlay", "return { arrivals: window.__bench.arrivals, frames: window.__bench.frames };");
      const arrivedAt = new Map(arrivals.map(([seq, t]) => [seq, t]));
      // Corrected to this process's clock (the offsets are tiny on one machine, but measured).
      const toLocal = (t, off) => t - off;
      const total = [];
      const wire = [];
      const toFrame = [];
      const toScreen = [];
      const frameToScreen = [];
      let unseen = 0;
      let fi = 0;
      const damage = screen.events;
      let di = 0;
      for (const [seq, tSent] of sent.slice(0, MOVES)) {
        const tArr = arrivedAt.get(seq);
        if (tArr === undefined) continue;
        while (fi < frames.length && frames[fi][0] < tArr) fi++;
        if (fi >= frames.length) break;
        const sentL = toLocal(tSent, phoneClock.offset);
        const arrL = toLocal(tArr, overlayClock.offset);
        const [tFrame, dot] = frames[fi];
        const frameL = toLocal(tFrame, overlayClock.offset);
        total.push(frameL - sentL);
        wire.push(arrL - sentL);
        toFrame.push(frameL - arrL);
        // The screen shows this frame once the compositing manager repaints the screen under its dot.
        if (!dot) continue;
        const x = overlayAt.x + dot[0];
        const y = overlayAt.y + dot[1];
        while (di < damage.length && damage[di][0] < frameL) di++;
        const shown = damage.slice(di).find(([t, dx, dy, dw, dh]) => t - frameL < 1000 && x >= dx && x < dx + dw && y >= dy && y < dy + dh);
        if (!shown) {
          unseen++;
          continue;
        }
        toScreen.push(shown[0] - sentL);
        frameToScreen.push(shown[0] - frameL);
      }
      result.moves = {
        sent: Math.min(sent.length, MOVES), arrived: arrivals.length, total: summary(total), wire: summary(wire), toFrame: summary(toFrame),
        toScreen: summary(toScreen), frameToScreen: summary(frameToScreen), unseen, damageReports: damage.length,
        damageArea: summary(damage.map(([, , , w, h]) => w * h)), frames: frames.length,
      };

      // The picture: after the lift and the fade nothing red stays where the dot went round.
      const drawn = frames.map(([, d]) => d).filter(Boolean);
      if (drawn.length > 0) {
        const pad = 3 * drawn[0][2];
        const x0 = Math.max(0, Math.floor(overlayAt.x + drawn.reduce((m, d) => Math.min(m, d[0]), Infinity) - pad));
        const y0 = Math.max(0, Math.floor(overlayAt.y + drawn.reduce((m, d) => Math.min(m, d[1]), Infinity) - pad));
        const x1 = Math.min(desktop.width, Math.ceil(overlayAt.x + drawn.reduce((m, d) => Math.max(m, d[0]), -Infinity) + pad));
        const y1 = Math.min(desktop.height, Math.ceil(overlayAt.y + drawn.reduce((m, d) => Math.max(m, d[1]), -Infinity) + pad));
        const pixels = areaPixels(desktop, x0, y0, x1 - x0, y1 - y0);
        result.residue = pixels.length ? pixels.reduce((m, p) => Math.max(m, redExcess(p)), -Infinity) : NaN;
      }
      // A dot held still for 1.5 s: its glow 2 radii out is 1/6 of the glow's 0.55 alpha (about 18
      // above grey in red); glows piling up frame after frame take it towards the full colour.
      await app.evaluate("overlay", "window.__bench.recording = true; window.__bench.frames = []; return true;");
      await phone.down(0.5, 0.5);
      await sleep(1500);
      const held = await app.evaluate("overlay", "return window.__bench.frames.map(([, d]) => d).filter(Boolean).at(-1) ?? null;");
      if (held) {
        const gx = Math.round(overlayAt.x + held[0] + 2 * held[2]);
        const gy = Math.round(overlayAt.y + held[1]);
        const [px] = areaPixels(desktop, gx, gy, 1, 1);
        result.glow = px ? redExcess(px) : NaN;
      }
      await phone.up();

      // The same drawing with the spotlight on: the darkening follows the dot in every frame.
      await sleep(1000);
      await phone.say({ t: "spot", on: true, r: 0.15 });
      const spot0 = await app.evaluate("overlay", "window.__bench.recording = false; return [window.__bench.rafCount, window.__bench.rafMs];");
      const spotPids = tree(app.child.pid);
      const sc0 = cpuTimes(spotPids);
      const st0 = Date.now();
      await circle(phone, SPOT_MOVES);
      await sleep(1500);
      const spotSeconds = (Date.now() - st0) / 1000;
      const sc1 = cpuTimes(spotPids);
      const spot1 = await app.evaluate("overlay", "return [window.__bench.rafCount, window.__bench.rafMs];");
      await phone.say({ t: "spot", on: false, r: 0.15 });
      result.spot = { seconds: spotSeconds, cpu: cpuShare(sc0, sc1, spotSeconds), frames: spot1[0] - spot0[0], pageMs: spot1[1] - spot0[1] };

      // Idle: the phone stays paired and still.
      await sleep(2000);
      const raf0 = await app.evaluate("overlay", "window.__bench.recording = false; window.__bench.frames = []; return window.__bench.rafCount;");
      const idlePids = tree(app.child.pid);
      const threads = threadIds(app.child.pid);
      const th0 = cpuTimes(threads.map((t) => `${app.child.pid}/task/${t}`));
      const i0 = cpuTimes(idlePids);
      const idleStart = Date.now();
      await sleep(IDLE_S * 1000);
      const i1 = cpuTimes(idlePids);
      const th1 = cpuTimes(threads.map((t) => `${app.child.pid}/task/${t}`));
      const idleSeconds = (Date.now() - idleStart) / 1000;
      const raf1 = await app.evaluate("overlay", "return window.__bench.rafCount;");
      result.idle = { seconds: idleSeconds, cpu: cpuShare(i0, i1, idleSeconds), frames: raf1 - raf0 };
      result.idleByThread = threads
        .map((t) => { const k = `${app.child.pid}/task/${t}`; return { tid: t, comm: comm(k), main: t === app.child.pid, cpu: (100 * (th1.get(k) - th0.get(k))) / idleSeconds }; })
        .filter((t) => t.cpu > 0);
      result.idleByProcess = idlePids.map((pid) => ({ comm: comm(pid), cpu: cpuShare(new Map([[pid, i0.get(pid)]]), new Map([[pid, i1.get(pid)]]), idleSeconds) }));

      // Memory of the program, settled after the idle period.
      result.pss = pss(tree(app.child.pid));
      result.loadEnd = loadAverage();
      assertRunning(app);
      // The program ends before the minimal one starts: shared library pages then count in full for it.
      await app.request("exit", { code: 0 });
      await app.exited;
    } finally {
      await phones.close();
    }

    // The minimal WebKitGTK program in the same desktop and environment.
    // It runs in the same environment, so in the same rendering mode.
    const minimal = desktop.spawnQuiet(MINIMAL, []);
    await waitFor("the minimal program's window", () => desktop.windowsTitled("minimal webkit").length > 0);
    await waitFor("its web process", () => tree(minimal.pid).some((p) => /WebKitWebProces/.test(comm(p))));
    await sleep(5000);
    result.minimalPss = pss(tree(minimal.pid));
  });
  return result;
}

/**
 * A finger circling on the pad, one touch move every 16 ms, until `moves` moves have left the phone;
 * then it lifts. Gives the number of moves the phone had sent before.
 */
async function circle(phone, moves) {
  const t0 = Date.now();
  await phone.down(0.5, 0.5);
  const sentBefore = await phone.page.evaluate("window.__sent.length");
  for (let i = 1; ; i++) {
    const a = (i / 120) * 2 * Math.PI;
    await phone.move(0.5 + 0.3 * Math.cos(a) - 0.3, 0.5 + 0.3 * Math.sin(a));
    if (i % 50 === 0 && (await phone.page.evaluate("window.__sent.length")) - sentBefore >= moves) break;
    const due = t0 + i * 16;
    if (due > Date.now()) await sleep(due - Date.now());
  }
  await phone.up();
  return sentBefore;
}

function loadAverage() {
  return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}

function assertRunning(app) {
  if (!app.running) throw new Error(`the program ended: ${app.stderr}`);
}

function report(r) {
  const ms = (x) => `median ${fmt(x.median)} ms, p90 ${fmt(x.p90)} ms, p99 ${fmt(x.p99)} ms, max ${fmt(x.max)} ms (n=${x.n})`;
  const zestrelPss = total(r.pss);
  const minimalPss = total(r.minimalPss);
  console.log(`\n== WebKit ${r.mode} ==`);
  console.log(`load average at the start: ${r.load}; at the end: ${r.loadEnd}`);
  console.log(`host rendering: setting ${r.rendering.setting}, path ${r.rendering.path}, self-check ${JSON.stringify(r.rendering.check)}`);
  console.log(`clock offsets: overlay ${fmt(r.clocks.overlayOffset, 2)} ms (rtt ${fmt(r.clocks.overlayRtt, 2)}), phone ${fmt(r.clocks.phoneOffset, 2)} ms (rtt ${fmt(r.clocks.phoneRtt, 2)})`);
  console.log(`moves sent ${r.moves.sent}, arrived at the overlay ${r.moves.arrived}`);
  console.log(`move -> next overlay frame: ${ms(r.moves.total)}`);
  console.log(`  of which phone send -> overlay page receives: ${ms(r.moves.wire)}`);
  console.log(`  of which overlay receives -> end of next frame: ${ms(r.moves.toFrame)}`);
  console.log(`move -> screen: ${ms(r.moves.toScreen)}; not seen on the screen within 1 s: ${r.moves.unseen}; root damage reports ${r.moves.damageReports}`);
  console.log(`  of which end of frame -> screen: ${ms(r.moves.frameToScreen)}`);
  console.log(`screen repaints while drawing: ${r.moves.damageReports}, median area ${fmt(r.moves.damageArea.median, 0)} pixels, p90 ${fmt(r.moves.damageArea.p90, 0)}`);
  const residueOk = r.residue <= 20;
  const glowOk = r.glow <= 60;
  console.log(`picture: red left after the lift ${fmt(r.residue, 0)} (${residueOk ? "clean" : "OLD PIXELS STAY"}); held glow 2 radii out ${fmt(r.glow, 0)} (${glowOk ? "as drawn" : "GLOW PILES UP"}); correct: ${residueOk && glowOk ? "yes" : "no"}`);
  console.log(`CPU while drawing (${fmt(r.drawSeconds)} s): ${fmt(r.drawCpu)} % of one core; overlay frames ${r.moves.frames} (${fmt(r.moves.frames / r.drawSeconds)} per second), ${fmt((r.drawCpu * 10 * r.drawSeconds) / r.moves.frames, 2)} ms of CPU per frame`);
  console.log(`  page time per frame (animation-frame callbacks): ${fmt(r.drawPageMs / r.moves.frames, 3)} ms`);
  console.log(`CPU while drawing with the spotlight on (${fmt(r.spot.seconds)} s): ${fmt(r.spot.cpu)} % of one core; overlay frames ${r.spot.frames} (${fmt(r.spot.frames / r.spot.seconds)} per second), ${fmt((r.spot.cpu * 10 * r.spot.seconds) / r.spot.frames, 2)} ms of CPU per frame`);
  console.log(`  page time per frame (animation-frame callbacks): ${fmt(r.spot.pageMs / r.spot.frames, 3)} ms`);
  console.log(`CPU idle, paired (${fmt(r.idle.seconds)} s): ${fmt(r.idle.cpu, 3)} % of one core; overlay frames drawn: ${r.idle.frames}`);
  for (const p of r.idleByProcess) console.log(`  ${p.comm}: ${fmt(p.cpu, 3)} %`);
  for (const t of r.idleByThread) console.log(`    thread ${t.tid} ${t.comm}${t.main ? " (main)" : ""}: ${fmt(t.cpu, 3)} %`);
  console.log(`PSS zestrel: ${fmt(zestrelPss)} MiB (${r.pss.map((p) => `${p.comm} ${fmt(p.mib)}`).join(", ")})`);
  console.log(`PSS minimal WebKitGTK program: ${fmt(minimalPss)} MiB (${r.minimalPss.map((p) => `${p.comm} ${fmt(p.mib)}`).join(", ")})`);
  console.log(`ratio: ${fmt(zestrelPss / minimalPss, 2)}x`);
  return {
    mode: r.mode.split(":")[0], path: r.rendering.path, load: `${r.load.split(" ")[0]}..${r.loadEnd.split(" ")[0]}`,
    frame: `${fmt(r.moves.total.median)} / ${fmt(r.moves.total.p99)}`, screen: `${fmt(r.moves.toScreen.median)} / ${fmt(r.moves.toScreen.p99)}`,
    drawCpu: fmt(r.drawCpu), spotCpu: fmt(r.spot.cpu), idleCpu: fmt(r.idle.cpu, 2), idleFrames: r.idle.frames, memory: fmt(zestrelPss / minimalPss, 2),
    correct: residueOk && glowOk ? "yes" : "no",
  };
}

// --- main -----------------------------------------------------------------------------------
for (const p of [process.env.ZESTREL_PROBE, process.env.ZESTREL_RELAY]) {
  if (!existsSync(p)) throw new Error(`${p} is missing: build first (bash scripts/build.sh)`);
}
buildHelpers();
console.log(`product benchmark: ${MOVES} moves, ${IDLE_S} s idle, configurations ${MODES.join(", ")}; load average ${loadAverage()}`);
const rows = [];
for (const mode of MODES) rows.push(report(await runMode(mode)));
console.log("\n| configuration | path | load avg | move->frame median / p99 ms | move->screen median / p99 ms | CPU drawing % | CPU drawing, spotlight on % | CPU idle % (frames) | memory x minimal | correct pixels |");
console.log("|---|---|---|---|---|---|---|---|---|---|");
for (const w of rows)
  console.log(`| ${w.mode} | ${w.path} | ${w.load} | ${w.frame} | ${w.screen} | ${w.drawCpu} | ${w.spotCpu} | ${w.idleCpu} (${w.idleFrames}) | ${w.memory} | ${w.correct} |`);
