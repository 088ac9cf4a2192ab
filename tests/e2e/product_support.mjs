// The whole product for end-to-end tests and the benchmark: the real relay on the address the pages
// were built for, and phones played by Chromium with touch emulation on the relay's phone page.
//
// The pages' relay address is fixed when they are built (RELAY_WS_BASE, PHONE_BASE_URL), so the relay
// must listen on exactly that port. run_isolated.sh runs each product test file in a network
// namespace of its own, where that port is always free and nothing else on the machine can answer
// on it; CTest passes the two addresses in ZESTREL_RELAY_WS_BASE and ZESTREL_PHONE_BASE_URL.
import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { waitFor } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
// playwright-core lives in the pages' npm project.
const { chromium } = createRequire(join(root, "ui", "package.json"))("playwright-core");

export const RELAY = process.env.ZESTREL_RELAY ?? join(root, "build", "relay", "zestrel-relay");
export const RELAY_WS_BASE = process.env.ZESTREL_RELAY_WS_BASE ?? "ws://127.0.0.1:8787";
export const PHONE_BASE_URL = process.env.ZESTREL_PHONE_BASE_URL ?? "http://127.0.0.1:8787";

/** The loopback port both built-in addresses name, or a reason why this build cannot be tested so. */
export function relayPort() {
  const ws = new URL(RELAY_WS_BASE);
  const http = new URL(PHONE_BASE_URL);
  const local = (u) => u.hostname === "127.0.0.1";
  if (ws.protocol !== "ws:" || http.protocol !== "http:" || !local(ws) || !local(http) || ws.port !== http.port || !ws.port) {
    return { reason: `the pages were built for ${RELAY_WS_BASE} and ${PHONE_BASE_URL}, not one loopback port` };
  }
  return { port: Number(ws.port) };
}

/** Starts the relay on the built-in port; `desktop.children` ends it with the desktop. */
export async function startRelay(desktop, extraArgs = []) {
  const { port, reason } = relayPort();
  if (!port) throw new Error(reason);
  const child = spawn(RELAY, ["--listen", "127.0.0.1", "--port", String(port), "--public-base", PHONE_BASE_URL, ...extraArgs], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  desktop.children.push(child);
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  await waitFor("the relay to listen", () => {
    if (child.exitCode !== null) throw new Error(`relay ended with ${child.exitCode}: ${output}`);
    return /listening on/.test(output);
  });
  return {
    child,
    output: () => output,
    /** The relay's own counts (GET /healthz). */
    async health() {
      const r = await fetch(`${PHONE_BASE_URL}/healthz`);
      return r.json();
    },
  };
}

/** Records every event a page receives from the host (in window.__seen, payloads in window.__payloads). */
export const RECORD = `
  if (!window.__seen) {
    window.__seen = [];
    window.__payloads = [];
    const inner = window.__zestrelDispatch;
    window.__zestrelDispatch = (name, payload) => { window.__seen.push(name); window.__payloads.push([name, payload]); inner(name, payload); };
  }
  return true;`;

/** The view the overlay page published last, as the pairing page received it (asks for it afresh). */
export async function currentView(app) {
  await app.evaluate("pairing", RECORD);
  return waitFor("a published view with a pairing URL", async () => {
    await app.evaluate("pairing", `await window.webkit.messageHandlers.zestrel.postMessage({ kind: "emit", event: "zestrel://view-request", payload: null }); return true;`);
    const views = await app.evaluate("pairing", "return window.__payloads.filter(([n]) => n === 'zestrel://view').map(([, p]) => p);");
    const last = views.at(-1);
    return last && last.pairUrl ? last : null;
  });
}

export const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

/**
 * An init script for `Phones.open` that keeps every WebSocket the phone page opens, so that
 * `Phone.say` can send a message on the phone's own link to the relay.
 */
export const KEEP_SOCKETS = `(() => {
  const Native = window.WebSocket;
  window.__sockets = [];
  window.WebSocket = class extends Native {
    constructor(...args) { super(...args); window.__sockets.push(this); }
  };
})();`;

/** Chromium playing phones: a phone-sized touch page per phone, fingers driven through DevTools. */
export class Phones {
  async launch() {
    // Playwright gives every launch a fresh profile directory of its own.
    this.browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    return this;
  }

  /** Opens url on a new phone; `init` (a function body) runs in the page before its own scripts. */
  async open(url, init) {
    const context = await this.browser.newContext({
      hasTouch: true, isMobile: true, viewport: { width: 390, height: 780 }, deviceScaleFactor: 2, locale: "sk-SK",
    });
    const page = await context.newPage();
    if (init) await page.addInitScript(init);
    await page.goto(url);
    const cdp = await context.newCDPSession(page);
    return new Phone(page, cdp);
  }

  async close() {
    await this.browser?.close();
  }
}

export class Phone {
  constructor(page, cdp) {
    this.page = page;
    this.cdp = cdp;
  }

  status() {
    return this.page.locator("#status-text").textContent();
  }

  ink() {
    return this.page.locator("#ink").textContent();
  }

  async pad() {
    const box = await this.page.locator("#pad").boundingBox();
    if (!box) throw new Error("the pad is not shown");
    return box;
  }

  /** One finger event at pad units (u, v); "end" lifts it. */
  async touch(type, u = 0, v = 0) {
    const box = this._box ?? (this._box = await this.pad());
    const points = type === "touchEnd" ? [] : [{ x: box.x + u * box.width, y: box.y + v * box.height, id: 1 }];
    await this.cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points });
  }

  down(u, v) {
    return this.touch("touchStart", u, v);
  }

  move(u, v) {
    return this.touch("touchMove", u, v);
  }

  up() {
    return this.touch("touchEnd");
  }

  /** A laser touch, a quick tap and a drag along `path` (pad-unit steps from the dot): one ink stroke. */
  async drawStroke(at, path) {
    await this.down(at[0], at[1]);
    await this.move(at[0] + 0.01, at[1]);
    await this.up();
    await this.down(at[0], at[1]);
    await this.up();
    await this.down(at[0], at[1]);
    for (const [du, dv] of path) await this.move(at[0] + du, at[1] + dv);
    await this.up();
  }

  tapButton(selector) {
    return this.page.tap(selector);
  }

  /** Sends one message on the phone's open link to the relay (the page must be opened with KEEP_SOCKETS). */
  say(message) {
    return this.page.evaluate((m) => {
      const ws = window.__sockets?.filter((s) => s.readyState === 1).at(-1);
      if (!ws) throw new Error("the phone has no open link");
      ws.send(JSON.stringify(m));
    }, message);
  }
}

/** Pixels of a screen area as a person sees it (composited): [[x, y, r, g, b], ...]. */
export function areaPixels(desktop, x, y, w, h) {
  // Raw RGB bytes: a whole screen as text would be tens of megabytes.
  const r = spawnSync("import", ["-window", "root", "-crop", `${w}x${h}+${x}+${y}`, "+repage", "-depth", "8", "rgb:-"], {
    env: desktop.env, maxBuffer: 64 * 1024 * 1024, timeout: 30_000,
  });
  if (r.status !== 0 || r.stdout.length !== w * h * 3) return [];
  const out = [];
  for (let i = 0; i < w * h; i++) out.push([x + (i % w), y + Math.floor(i / w), r.stdout[3 * i], r.stdout[3 * i + 1], r.stdout[3 * i + 2]]);
  return out;
}

/** Strongly red pixels (the slot-1 laser and ink colour, #ff3b30, and its glow) in an area. */
export const redPixels = (pixels) => pixels.filter(([, , r, g, b]) => r >= 180 && g <= 110 && b <= 110);

/** Saves a composited screenshot of the whole screen (PNG). */
export function screenshot(desktop, file) {
  desktop.x("import", ["-window", "root", file]);
}
