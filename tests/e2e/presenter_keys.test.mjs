// Screen and slideshow keys in the real program: a phone on the real relay names an action, the
// host presses the allow-listed key in the focused program (one press and release, Shift around F5
// for "from this slide"), the press is no keyboard slide change and leaves the ink alone; the
// desktop offers its tools to every phone that joins, on both endpoints.
import assert from "node:assert/strict";
import { once } from "node:events";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import test from "node:test";

import { waitFor, withDesktop } from "./harness.mjs";
import { invoke } from "./page_scripts.mjs";
import { PHONE_BASE_URL, RECORD, RELAY_WS_BASE, relayPort, startRelay } from "./product_support.mjs";

const HELPER = process.env.X11_HELPER;
const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
// The WebSocket client of the pages' npm project plays the phone: these tests are about the
// desktop, so the phone's frames are written out here rather than tapped on its page.
const WebSocket = createRequire(join(root, "ui", "package.json"))("ws");

const { reason } = relayPort();
const ALL_ACTIONS = ["black", "white", "start", "start_here", "end"];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const slideChanges = "return window.__seen.filter((n) => n === 'zestrel://slide-changed').length;";

// A focused X client that prints the keys it receives (the "presentation program").
async function keyCatcher(desktop) {
  const child = spawn(HELPER, ["catch"], { env: desktop.env, stdio: ["ignore", "pipe", "inherit"] });
  desktop.children.push(child);
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (l) => lines.push(l));
  await waitFor("the key catcher to have the focus", () => lines.includes("ready"));
  const keys = () => lines.filter((l) => l !== "ready");
  return {
    keys,
    /** The keys that arrive from now until `count` of them are there, then a quiet half second. */
    async next(count) {
      const from = keys().length;
      await waitFor(`${count} key events at the catcher`, () => keys().length >= from + count);
      await sleep(500);
      return keys().slice(from);
    },
    /** The keys that `press` (an async function) brings, counted from before it starts. */
    async during(count, press) {
      const next = this.next(count);
      await press();
      return next;
    },
  };
}

/** The view the overlay page published last that matches `ok`, as the pairing page received it. */
async function viewWhere(app, ok) {
  await app.evaluate("pairing", RECORD);
  return waitFor("a matching published view", async () => {
    await app.evaluate("pairing", `await window.webkit.messageHandlers.zestrel.postMessage({ kind: "emit", event: "zestrel://view-request", payload: null }); return true;`);
    const views = await app.evaluate("pairing", "return window.__payloads.filter(([n]) => n === 'zestrel://view').map(([, p]) => p);");
    const last = views.at(-1);
    return last && last.pairUrl && ok(last) ? last : null;
  });
}

/** A phone on the relay's phone endpoint that joined with the QR code's link. */
async function joinPhone(pairUrl) {
  const [, code, token] = pairUrl.match(/\/p\/(\d{6})\/([A-Za-z0-9_-]{16,64})$/);
  // The relay takes phone sockets only from its phone page's origin.
  const ws = new WebSocket(`${RELAY_WS_BASE}/ws/phone`, { origin: PHONE_BASE_URL });
  const frames = [];
  ws.on("message", (data) => frames.push(JSON.parse(String(data))));
  await once(ws, "open");
  const send = (m) => ws.send(JSON.stringify(m));
  send({ t: "join", code, token, at: Date.now() });
  await waitFor("the phone's welcome", () => frames.some((f) => f.t === "welcome"));
  let seq = 0;
  return {
    frames,
    send,
    close: () => ws.close(),
    /** A press of an action, as the phone page sends it, answered by the relay like a slide press. */
    async act(a, id) {
      send({ t: "act", a, id, at: Date.now() });
      const ack = await waitFor(`the relay's answer to ${id}`, () => frames.find((f) => f.t === "slide_ack" && f.id === id));
      assert.equal(ack.ok, true, `the relay dropped ${id}`);
    },
    /** A laser touch, a quick tap and a drag: one ink stroke (phone times in ms). */
    drawStroke() {
      const at = [0.5, 0.5];
      const touch = (t, ts, x = at[0], y = at[1]) => send(t === "up" ? { t, seq: seq++, ts } : { t, seq: seq++, x, y, ts });
      touch("down", 0), touch("move", 16, 0.51), touch("up", 50);
      touch("down", 150), touch("up", 200);
      touch("down", 300), touch("move", 350, 0.6, 0.6), touch("move", 380, 0.7, 0.6), touch("up", 400);
    },
    lastInk: () => frames.filter((f) => f.t === "ink").at(-1)?.n,
  };
}

test("press_action presses each action's key in the focused program; get_tools names them all", async () => {
  await withDesktop({}, async (desktop) => {
    const catcher = await keyCatcher(desktop);
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    await app.evaluate("overlay", RECORD);
    assert.deepEqual(await app.evaluate("overlay", invoke("get_tools", {})), { ok: { slide: true, act: ALL_ACTIONS } });
    const table = [
      ["black", ["press b", "release b"]],
      ["white", ["press w", "release w"]],
      ["start", ["press F5", "release F5"]],
      ["start_here", ["press Shift_L", "press F5", "release F5", "release Shift_L"]],
      ["end", ["press Escape", "release Escape"]],
    ];
    for (const [action, keys] of table) {
      const next = catcher.next(keys.length);
      assert.deepEqual(await app.evaluate("overlay", invoke("press_action", { action })), { ok: null });
      assert.deepEqual(await next, keys, action);
    }
    for (const action of ["Black", "b", "F5", ""])
      assert.deepEqual(await app.evaluate("overlay", invoke("press_action", { action })), { error: `unknown action ${action}` });
    await sleep(500);
    assert.equal(catcher.keys().length, 12, "an unknown action pressed something");
    assert.equal(await app.evaluate("overlay", slideChanges), 0, "an injected key counted as a keyboard slide change");
  });
});

test("a phone's actions press their keys in the focused program, once each, and leave the ink", { skip: reason }, async () => {
  await withDesktop({}, async (desktop) => {
    await startRelay(desktop);
    const catcher = await keyCatcher(desktop);
    const app = desktop.startZestrel({ probe: true });
    let phone;
    try {
      await app.pagesLoaded();
      await app.evaluate("overlay", RECORD);
      const view = await viewWhere(app, (v) => v.status === "waiting");
      phone = await joinPhone(view.pairUrl);

      // The desktop offered what it presses as soon as it had its session; the phone gets it with its welcome.
      const offer = await waitFor("the desktop's offer at the phone", () => phone.frames.find((f) => f.t === "offer"));
      assert.deepEqual(offer, { t: "offer", slide: true, act: ALL_ACTIONS, spot: true });

      phone.drawStroke();
      await waitFor("the stroke's ink count at the phone", () => phone.lastInk() === 1);

      assert.deepEqual(await catcher.during(2, () => phone.act("black", "a1")), ["press b", "release b"]);
      assert.deepEqual(await catcher.during(2, () => phone.act("start", "a2")), ["press F5", "release F5"]);
      assert.deepEqual(await catcher.during(4, () => phone.act("start_here", "a3")), ["press Shift_L", "press F5", "release F5", "release Shift_L"]);
      assert.deepEqual(await catcher.during(2, () => phone.act("white", "a4")), ["press w", "release w"]);

      // The same press again (a retry) and a name the host does not know press nothing; the end key
      // afterwards is the next thing the program gets.
      const after = catcher.next(2);
      await phone.act("black", "a1");
      phone.send({ t: "act", a: "shutdown", id: "a5", at: Date.now() });
      await phone.act("end", "a6");
      assert.deepEqual(await after, ["press Escape", "release Escape"]);

      // None of it was a slide change: no keyboard event, and the ink is still there.
      assert.equal(await app.evaluate("overlay", slideChanges), 0);
      assert.equal(phone.lastInk(), 1);
      // A slide press does clear it.
      const slide = catcher.next(2);
      phone.send({ t: "slide", dir: "next", id: "s1", at: Date.now() });
      assert.deepEqual(await slide, ["press Right", "release Right"]);
      await waitFor("the ink cleared by the slide", () => phone.lastInk() === 0);
      assert.ok(app.running, app.stderr);
    } finally {
      phone?.close();
    }
  });
});

test("in a room, every phone gets the offer and any phone's action presses its key", { skip: reason }, async () => {
  await withDesktop({}, async (desktop) => {
    await startRelay(desktop);
    const catcher = await keyCatcher(desktop);
    const app = desktop.startZestrel({ probe: true });
    const phones = [];
    try {
      await app.pagesLoaded();
      await viewWhere(app, (v) => v.status === "waiting");
      await app.evaluate("pairing", `await window.webkit.messageHandlers.zestrel.postMessage({ kind: "emit", event: "zestrel://set-multi", payload: { on: true } }); return true;`);
      const view = await viewWhere(app, (v) => v.multi === true && v.status === "waiting");
      for (let i = 0; i < 2; i++) phones.push(await joinPhone(view.pairUrl));
      for (const phone of phones) {
        const offer = await waitFor("the offer at each phone", () => phone.frames.find((f) => f.t === "offer"));
        assert.deepEqual(offer, { t: "offer", slide: true, act: ALL_ACTIONS, spot: true });
      }
      assert.deepEqual(await catcher.during(2, () => phones[1].act("black", "b1")), ["press b", "release b"]);
      // Action ids count room-wide, like slide ids: the other phone's press with its own id goes through.
      assert.deepEqual(await catcher.during(2, () => phones[0].act("black", "b2")), ["press b", "release b"]);
    } finally {
      for (const phone of phones) phone.close();
    }
  });
});
