// Benchmark of the whole product under Xvfb: the real program (the probe build, which is the same
// program with a control channel), the real relay and a phone played by Chromium.
//
// Prints, for each WebKit rendering mode (as the host chooses, WEBKIT_DISABLE_COMPOSITING_MODE=0 and =1):
//   - latency of a finger movement: from the phone page's WebSocket.send of a "move" to the end of
//     the overlay page's next animation frame (the frame in which the renderer draws it), over N moves;
//   - CPU of the program (all its processes) while the phone draws continuously, and over an idle
//     period with the phone paired and not touching, with the number of frames the overlay drew;
//   - memory: PSS summed over the program's processes, next to a minimal one-window WebKitGTK program.
// Figures only; nothing here passes or fails.
//
// Run: bash bench/run.sh [--moves N] [--idle-seconds S] [--modes default,comp,nocomp]
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const build = join(root, "build");
process.env.ZESTREL_PROBE ??= join(build, "tests", "zestrel_probe");
process.env.ZESTREL_RELAY ??= join(build, "relay", "zestrel-relay");
const { waitFor, withDesktop } = await import("../tests/e2e/harness.mjs");
const { Phones, currentView, startRelay } = await import("../tests/e2e/product_support.mjs");

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : dflt;
};
const MOVES = Number(opt("moves", 1000));
const IDLE_S = Number(opt("idle-seconds", 60));
const MODES = opt("modes", "default,comp,nocomp").split(",");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- the minimal WebKitGTK program -----------------------------------------------------------
const MINIMAL = join(build, "bench", "minimal_webkit");
function buildMinimal() {
  mkdirSync(dirname(MINIMAL), { recursive: true });
  const flags = spawnSync("pkg-config", ["--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"], { encoding: "utf8" }).stdout.trim().split(/\s+/);
  const r = spawnSync("cc", ["-O2", "-o", MINIMAL, join(root, "bench", "minimal_webkit.c"), ...flags], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`cannot build the minimal WebKitGTK program: ${r.stderr}`);
}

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
  const B = (window.__bench = { arrivals: [], frames: [], rafCount: 0, recording: true });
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
    try { cb(t); } finally { if (B.recording) B.frames.push(clock()); }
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
  // "default": as the host runs WebKit; "comp"/"nocomp": forced on or off through the environment.
  // Without compositing the transparent overlay keeps what it drew (old dots stay and glows pile up),
  // so "nocomp" figures are of a broken picture: for comparison only.
  const env = { default: {}, comp: { WEBKIT_DISABLE_COMPOSITING_MODE: "0" }, nocomp: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" } }[mode];
  if (!env) throw new Error(`unknown mode ${mode}`);
  const label = mode === "default" ? "as the host runs it" : `WEBKIT_DISABLE_COMPOSITING_MODE=${env.WEBKIT_DISABLE_COMPOSITING_MODE}`;
  const result = { mode: label };
  await withDesktop({ width: 1280, height: 800 }, async (desktop) => {
    // Every program this desktop starts from here on gets the mode's variables.
    Object.assign(desktop.env, env);
    await startRelay(desktop);
    const app = desktop.startZestrel({ probe: true });
    const phones = await new Phones().launch();
    try {
      await app.pagesLoaded();
      // Hooks in the overlay page: added before its scripts, then a reload (a fresh relay session).
      const r = await app.request("init_script", { label: "overlay", js: OVERLAY_HOOK });
      if (!r.ok) throw new Error(`init_script: ${r.error}`);
      await waitFor("the reloaded overlay page", () =>
        app.evaluate("overlay", "return document.readyState === 'complete' && !!window.__bench && typeof window.__zestrelDispatch === 'function'"));
      const view = await waitFor("a waiting view from the reloaded page", async () => {
        const v = await currentView(app);
        return v.status === "waiting" ? v : null;
      });
      const phone = await phones.open(view.pairUrl, PHONE_HOOK);
      await waitFor("the phone connected", async () => (await phone.status()) === "Pripojen\u00e9");
      await sleep(2000);

      const overlayClock = await clockOffset(() => app.evaluate("overlay", `return ${CLOCK};`));
      const phoneClock = await clockOffset(() => phone.page.evaluate(CLOCK));
      result.clocks = { overlayOffset: overlayClock.offset, overlayRtt: overlayClock.rtt, phoneOffset: phoneClock.offset, phoneRtt: phoneClock.rtt };

      // Drawing: a finger circles on the pad, one touch move every 16 ms, until N moves have left.
      await app.evaluate("overlay", "window.__bench.arrivals = []; window.__bench.frames = []; return true;");
      const pids = tree(app.child.pid);
      const cpu0 = cpuTimes(pids);
      const t0 = Date.now();
      await phone.down(0.5, 0.5);
      const sentBefore = await phone.page.evaluate("window.__sent.length");
      for (let i = 1; ; i++) {
        const a = (i / 120) * 2 * Math.PI;
        await phone.move(0.5 + 0.3 * Math.cos(a) - 0.3, 0.5 + 0.3 * Math.sin(a));
        if (i % 50 === 0 && (await phone.page.evaluate("window.__sent.length")) - sentBefore >= MOVES) break;
        const due = t0 + i * 16;
        if (due > Date.now()) await sleep(due - Date.now());
      }
      await phone.up();
      await sleep(1500);
      const drawSeconds = (Date.now() - t0) / 1000;
      const cpu1 = cpuTimes(tree(app.child.pid));
      result.drawCpu = cpuShare(cpu0, cpu1, drawSeconds);
      result.drawSeconds = drawSeconds;

      const sent = (await phone.page.evaluate("window.__sent")).slice(sentBefore);
      const { arrivals, frames } = await app.evaluate("overlay", "return { arrivals: window.__bench.arrivals, frames: window.__bench.frames };");
      const arrivedAt = new Map(arrivals.map(([seq, t]) => [seq, t]));
      // Corrected to this process's clock (the offsets are tiny on one machine, but measured).
      const toLocal = (t, off) => t - off;
      const total = [];
      const wire = [];
      const toFrame = [];
      let fi = 0;
      for (const [seq, tSent] of sent.slice(0, MOVES)) {
        const tArr = arrivedAt.get(seq);
        if (tArr === undefined) continue;
        while (fi < frames.length && frames[fi] < tArr) fi++;
        if (fi >= frames.length) break;
        const sentL = toLocal(tSent, phoneClock.offset);
        const arrL = toLocal(tArr, overlayClock.offset);
        const frameL = toLocal(frames[fi], overlayClock.offset);
        total.push(frameL - sentL);
        wire.push(arrL - sentL);
        toFrame.push(frameL - arrL);
      }
      result.moves = { sent: Math.min(sent.length, MOVES), arrived: arrivals.length, total: summary(total), wire: summary(wire), toFrame: summary(toFrame) };

      // Idle: the phone stays paired and still.
      await sleep(2000);
      const raf0 = await app.evaluate("overlay", "window.__bench.recording = false; return window.__bench.rafCount;");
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

function assertRunning(app) {
  if (!app.running) throw new Error(`the program ended: ${app.stderr}`);
}

function report(r) {
  const ms = (x) => `median ${fmt(x.median)} ms, p90 ${fmt(x.p90)} ms, p99 ${fmt(x.p99)} ms, max ${fmt(x.max)} ms (n=${x.n})`;
  const zestrelPss = total(r.pss);
  const minimalPss = total(r.minimalPss);
  console.log(`\n== WebKit ${r.mode} ==`);
  console.log(`clock offsets: overlay ${fmt(r.clocks.overlayOffset, 2)} ms (rtt ${fmt(r.clocks.overlayRtt, 2)}), phone ${fmt(r.clocks.phoneOffset, 2)} ms (rtt ${fmt(r.clocks.phoneRtt, 2)})`);
  console.log(`moves sent ${r.moves.sent}, arrived at the overlay ${r.moves.arrived}`);
  console.log(`move -> next overlay frame: ${ms(r.moves.total)}`);
  console.log(`  of which phone send -> overlay page receives: ${ms(r.moves.wire)}`);
  console.log(`  of which overlay receives -> end of next frame: ${ms(r.moves.toFrame)}`);
  console.log(`CPU while drawing (${fmt(r.drawSeconds)} s): ${fmt(r.drawCpu)} % of one core`);
  console.log(`CPU idle, paired (${fmt(r.idle.seconds)} s): ${fmt(r.idle.cpu, 3)} % of one core; overlay frames drawn: ${r.idle.frames}`);
  for (const p of r.idleByProcess) console.log(`  ${p.comm}: ${fmt(p.cpu, 3)} %`);
  for (const t of r.idleByThread) console.log(`    thread ${t.tid} ${t.comm}${t.main ? " (main)" : ""}: ${fmt(t.cpu, 3)} %`);
  console.log(`PSS zestrel: ${fmt(zestrelPss)} MiB (${r.pss.map((p) => `${p.comm} ${fmt(p.mib)}`).join(", ")})`);
  console.log(`PSS minimal WebKitGTK program: ${fmt(minimalPss)} MiB (${r.minimalPss.map((p) => `${p.comm} ${fmt(p.mib)}`).join(", ")})`);
  console.log(`ratio: ${fmt(zestrelPss / minimalPss, 2)}x`);
}

// --- main -----------------------------------------------------------------------------------
for (const p of [process.env.ZESTREL_PROBE, process.env.ZESTREL_RELAY]) {
  if (!existsSync(p)) throw new Error(`${p} is missing: build first (bash scripts/build.sh)`);
}
buildMinimal();
console.log(`product benchmark: ${MOVES} moves, ${IDLE_S} s idle, modes ${MODES.join(", ")}; load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
for (const mode of MODES) report(await runMode(mode));
