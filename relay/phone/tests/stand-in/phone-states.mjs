// The phone page in every state it can show, for the state tests and the screenshot script: the
// real page and style sheet, built with a stand-in link (fake-link.ts) that the caller puts in any
// state, served on loopback the way the relay serves it (/ is code entry, /p/... the pad).
import { createServer } from "node:http";
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const phoneDir = resolve(here, "..", "..");
const uiDir = resolve(phoneDir, "..", "..", "ui");
const requireUi = createRequire(join(uiDir, "package.json"));

export const SIZES = [
  { name: "390x844", width: 390, height: 844 },
  { name: "320x568", width: 320, height: 568 },
  { name: "568x320", width: 568, height: 320 },
];

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".webmanifest": "application/manifest+json",
};

/** Builds the pages with the stand-in link into dir. */
export async function buildStandIn(dir) {
  const { build } = requireUi("esbuild");
  const standIn = {
    name: "stand-in-link",
    setup(b) {
      b.onResolve({ filter: /^\.\/(link|lifecycle)$/ }, (args) =>
        args.importer.startsWith(join(phoneDir, "src")) ? { path: join(here, `fake-${args.path.slice(2)}.ts`) } : undefined,
      );
    },
  };
  await build({
    entryPoints: { phone: join(phoneDir, "src", "phone.ts"), join: join(phoneDir, "src", "join.ts") },
    outdir: dir,
    bundle: true,
    format: "esm",
    target: ["es2020"],
    logLevel: "warning",
    plugins: [standIn],
  });
  for (const file of readdirSync(phoneDir)) {
    if (/\.(html|css|png|webmanifest)$/.test(file)) copyFileSync(join(phoneDir, file), join(dir, file));
  }
}

/** Builds and serves the stand-in pages on 127.0.0.1; `base` is their origin. */
export async function serveStandIn() {
  const dir = mkdtempSync(join(tmpdir(), "zestrel-phone-states-"));
  await buildStandIn(dir);
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    const name = path === "/" ? "join.html" : path.startsWith("/p/") ? "phone.html" : path.slice(1);
    const file = join(dir, name);
    if (name.includes("/") || name.startsWith(".")) return void res.writeHead(404).end();
    try {
      if (!statSync(file).isFile()) throw new Error("not a file");
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return {
    base: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((ok) => {
        server.closeAllConnections();
        server.close(() => {
          rmSync(dir, { recursive: true, force: true });
          ok();
        });
      }),
  };
}

/**
 * Stubs the page's vibration and wake lock and records their use. The page's address may carry
 * "#wake=0" (no wake lock at all), "hint=new" (a phone that has not seen the drawing demonstration),
 * "timer=" a talk timer ({lengthMin, spentS, running, marked}: spentS seconds talked by now) and
 * "prefs=" the phone's remembered tool settings; without them the phone has neither.
 */
function deviceStubs() {
  if (location.protocol !== "http:") return;
  const flags = new URLSearchParams(location.hash.slice(1));
  // A reload is the same phone coming back: it keeps what it remembered.
  if (performance.getEntriesByType("navigation")[0]?.type === "reload") return deviceApis(flags);
  localStorage.removeItem("zestrel.phone.timer");
  localStorage.removeItem("zestrel.phone.tools");
  const timer = flags.get("timer");
  if (timer) {
    const t = JSON.parse(timer);
    const spentMs = t.spentS * 1000;
    localStorage.setItem(
      "zestrel.phone.timer",
      JSON.stringify({
        lengthMs: t.lengthMin * 60_000,
        startedAt: t.running ? Date.now() - spentMs : null,
        spentMs: t.running ? 0 : spentMs,
        marked: t.marked ?? 99,
        overBuzz: t.overBuzz ?? true,
      }),
    );
  }
  const prefs = flags.get("prefs");
  if (prefs) localStorage.setItem("zestrel.phone.tools", prefs);
  deviceApis(flags);
}

/** The browser's vibration and wake lock, stubbed and recorded (part of deviceStubs' script). */
function deviceApis(flags) {
  if (flags.get("hint") === "new") localStorage.removeItem("zestrel.phone.gestureHintSeen");
  else localStorage.setItem("zestrel.phone.gestureHintSeen", "1");
  window.__vibrations = [];
  navigator.vibrate = (pattern) => (window.__vibrations.push(pattern), true);
  window.__wakeLocks = [];
  const api = {
    request: async (type) => {
      const listeners = [];
      const sentinel = {
        type,
        released: false,
        addEventListener: (_t, cb) => listeners.push(cb),
        release: async () => {
          if (sentinel.released) return;
          sentinel.released = true;
          for (const cb of listeners) cb();
        },
      };
      window.__wakeLocks.push(sentinel);
      return sentinel;
    },
  };
  const wakeLock = flags.get("wake") === "0" ? undefined : api;
  Object.defineProperty(Navigator.prototype, "wakeLock", { configurable: true, get: () => wakeLock });
}

const DEFAULT_PATH = "/p/123456/abcdefghijklmnop";

function flagsOf(options = {}) {
  const flags = [];
  if (options.wakeLock === false) flags.push("wake=0");
  if (options.seenHint === false) flags.push("hint=new");
  if (options.timer) flags.push(`timer=${encodeURIComponent(JSON.stringify(options.timer))}`);
  if (options.prefs) flags.push(`prefs=${encodeURIComponent(JSON.stringify(options.prefs))}`);
  return flags.length ? `#${flags.join("&")}` : "";
}

/** A phone of the given size: one touch page that goes from state to state. */
export async function phoneOfSize(browser, size) {
  const context = await browser.newContext({
    hasTouch: true,
    isMobile: true,
    viewport: { width: size.width, height: size.height },
    deviceScaleFactor: 1,
    locale: "sk-SK",
  });
  const page = await context.newPage();
  // The page gets both functions' source; deviceStubs runs at every navigation.
  await page.addInitScript(`${deviceApis.toString()}\n(${deviceStubs.toString()})()`);
  const cdp = await context.newCDPSession(page);
  const finger = fingerOn(page, cdp);
  return {
    page,
    context,
    finger,
    /** Loads path afresh (options as for openPhone). */
    async load(base, path = DEFAULT_PATH, options = {}) {
      await page.goto("about:blank");
      finger.forget();
      await page.goto(base + path + flagsOf(options));
    },
  };
}

/**
 * A fresh phone of the given size on the stand-in page at path. Options: wakeLock (default true),
 * seenHint (default true: the first-time demonstration is not shown).
 */
export async function openPhone(browser, base, size, path = DEFAULT_PATH, options = {}) {
  const phone = await phoneOfSize(browser, size);
  await phone.load(base, path, options);
  return phone;
}

/** One finger on the pad, at pad units, through the DevTools touch events a touch screen gives. */
function fingerOn(page, cdp) {
  let box;
  const at = async (type, u, v) => {
    box ??= await page.locator("#pad").boundingBox();
    const points = type === "touchEnd" ? [] : [{ x: box.x + u * box.width, y: box.y + v * box.height, id: 1 }];
    await cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points });
  };
  return {
    down: (u, v) => at("touchStart", u, v),
    move: (u, v) => at("touchMove", u, v),
    up: () => at("touchEnd", 0, 0),
    forget: () => (box = undefined),
  };
}

const link = (page, fn, arg) => page.evaluate(fn, arg);
const setState = (page, state) => link(page, (s) => window.__link.set(s), state);
const joinAs = (page, welcome = {}) => link(page, (w) => window.__link.join(w), welcome);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
/** A computer that offers every presenter tool. */
export const FULL_OFFER = { slide: true, act: ["black", "white", "start", "start_here", "end"], spot: true };
const offer = (page, o = FULL_OFFER) => link(page, (x) => window.__link.setOffer(x), o);
const joinWithTools = async (page, o = FULL_OFFER) => (await joinAs(page), await offer(page, o));

/** Point, lift, tap: the computer holds the dot. The finger stays up. */
export async function pointLiftTap(finger) {
  await finger.down(0.3, 0.6);
  for (let i = 1; i <= 4; i++) await finger.move(0.3 + i * 0.04, 0.6 - i * 0.02);
  await finger.up();
  await pause(300);
  await finger.down(0.46, 0.52);
  await finger.up();
}

/**
 * Every state of the phone pages, each with how to bring a freshly opened stand-in phone into it.
 * `path` and `options` are for openPhone; `drive` runs after the page has loaded; a screenshot
 * waits `shotDelayMs` more, where there is an animation to catch.
 */
export const PHONE_STATES = [
  { name: "connecting", drive: async () => {} },
  { name: "connected", drive: (page) => joinAs(page) },
  // The screenshot waits until the demonstration is halfway through.
  { name: "first-time-demo", options: { seenHint: false }, shotDelayMs: 2600, drive: (page) => joinAs(page) },
  { name: "room", drive: (page) => joinAs(page, { room: true, slot: 2, color: "#0A84FF", ink: 3 }) },
  {
    name: "held",
    drive: async (page, finger) => {
      await joinAs(page);
      await pointLiftTap(finger);
    },
  },
  {
    name: "drawing",
    drive: async (page, finger) => {
      await joinAs(page);
      await pointLiftTap(finger);
      await finger.down(0.46, 0.52);
      for (let i = 1; i <= 5; i++) await finger.move(0.46 + i * 0.05, 0.52 - i * 0.03);
    },
  },
  {
    name: "press-failed",
    drive: async (page) => {
      await joinAs(page);
      await link(page, () => (window.__link.answer = "fail"));
      await page.locator("#next").tap();
      await page.locator('#next[data-press="failed"]').waitFor();
    },
  },
  { name: "no-wake-lock", options: { wakeLock: false }, drive: (page) => joinAs(page) },
  // The presenter tools: the talk timer in its colours, the computer's keys and spotlight, the lock.
  { name: "timer-running", options: { timer: { lengthMin: 20, spentS: 446, running: true } }, drive: (page) => joinAs(page) },
  { name: "timer-orange", options: { timer: { lengthMin: 20, spentS: 999, running: true } }, drive: (page) => joinAs(page) },
  { name: "timer-red", options: { timer: { lengthMin: 20, spentS: 1158, running: true } }, drive: (page) => joinAs(page) },
  { name: "timer-over", options: { timer: { lengthMin: 20, spentS: 1283, running: true } }, drive: (page) => joinAs(page) },
  { name: "tools", options: { timer: { lengthMin: 30, spentS: 0, running: false } }, drive: (page) => joinWithTools(page) },
  {
    name: "act-confirm",
    options: { timer: { lengthMin: 30, spentS: 95, running: true } },
    drive: async (page) => {
      await joinWithTools(page);
      // A click, not a tap: a touch would leave the button pressed-looking in the picture.
      await page.locator("#act-start").dispatchEvent("click");
    },
  },
  {
    name: "spotlight",
    options: { timer: { lengthMin: 45, spentS: 600, running: true }, prefs: { spot: true, spotR: 0.2 } },
    drive: (page) => joinWithTools(page),
  },
  { name: "no-slide-keys", drive: (page) => joinWithTools(page, { slide: false, act: [], spot: true }) },
  {
    name: "left-handed",
    options: { timer: { lengthMin: 20, spentS: 446, running: true }, prefs: { leftHand: true, spot: true } },
    drive: (page) => joinWithTools(page),
  },
  {
    name: "locked",
    options: { timer: { lengthMin: 20, spentS: 999, running: true }, prefs: { locked: true } },
    drive: (page) => joinWithTools(page),
  },
  {
    name: "settings",
    options: { timer: { lengthMin: 30, spentS: 0, running: false } },
    drive: async (page) => {
      await joinWithTools(page);
      await page.locator("#settings-open").tap();
    },
  },
  { name: "reconnecting", drive: async (page) => (await joinAs(page), await setState(page, { kind: "reconnecting" })) },
  { name: "desktop-away", drive: async (page) => (await joinAs(page), await setState(page, { kind: "desktop_away" })) },
  { name: "relay-down", drive: async (page) => (await joinAs(page), await setState(page, { kind: "relay_down", restarted: false })) },
  { name: "relay-restarted", drive: async (page) => (await joinAs(page), await setState(page, { kind: "relay_down", restarted: true })) },
  { name: "ended", drive: async (page) => (await joinAs(page), await setState(page, { kind: "ended" })) },
  { name: "expired", drive: (page) => setState(page, { kind: "expired" }) },
  { name: "wrong-code", path: "/p/123456", drive: (page) => setState(page, { kind: "wrong_code" }) },
  { name: "rate-limited", path: "/p/123456", drive: (page) => setState(page, { kind: "rate_limited", waitMs: 754_000 }) },
  { name: "full", drive: (page) => setState(page, { kind: "full" }) },
  { name: "taken", drive: (page) => setState(page, { kind: "taken" }) },
  { name: "bad-link", path: "/p/12345", drive: async () => {} },
  { name: "code-entry", path: "/", drive: async () => {} },
  {
    name: "code-entry-problem",
    path: "/",
    drive: async (page) => {
      await page.locator("#code").fill("12");
      await page.locator("#join-form button").tap();
    },
  },
];

/** Brings a phone (from phoneOfSize) into the given state, afresh. */
export async function phoneInState(phone, base, state) {
  await phone.load(base, state.path, state.options);
  await state.drive(phone.page, phone.finger);
  // Let layout and fonts settle before anyone measures or photographs.
  await phone.page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(true)))));
}

export function launchPhones() {
  const { chromium } = requireUi("playwright-core");
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}
