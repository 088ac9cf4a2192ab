// The host–page bridge in the real program, driven from inside its pages through the test probe:
// the pages' origin, command calls and their refusals, events to all pages and to one window, a
// WebSocket to a loopback server, and local storage that survives a restart.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import test from "node:test";

import { waitFor, withDesktop } from "./harness.mjs";
import { startRelay } from "./product_support.mjs";

const require = createRequire(import.meta.url);
const { WebSocketServer } = require("../../ui/node_modules/ws");

// Calls a host command the way the page side of the bridge does; answers {ok} or {error}.
const invoke = (command, args) => `
  try {
    const ok = await window.webkit.messageHandlers.zestrel.postMessage({ kind: "invoke", command: ${JSON.stringify(command)}, args: ${JSON.stringify(args)} });
    return { ok };
  } catch (e) {
    return { error: String(e && e.message !== undefined ? e.message : e) };
  }`;

const emit = (event, payload) =>
  `await window.webkit.messageHandlers.zestrel.postMessage({ kind: "emit", event: ${JSON.stringify(event)}, payload: ${JSON.stringify(payload)} }); return true;`;

// Records every event the page receives from the host, in order, before its own listeners run; the
// overlay page's own view publications ("zestrel://view", sent whenever its relay session changes)
// are left out.
const RECORD = `
  if (!window.__seen) {
    window.__seen = [];
    const inner = window.__zestrelDispatch;
    window.__zestrelDispatch = (name, payload) => { if (name !== "zestrel://view") window.__seen.push([name, payload]); inner(name, payload); };
  }
  return true;`;
const seen = "return window.__seen;";

test("pages run from the app's own secure origin; commands are checked by the bridge", async () => {
  await withDesktop({}, async (desktop) => {
    // The real relay, so that the overlay page's session settles ("waiting") and reports nothing more.
    await startRelay(desktop);
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    await waitFor("the overlay page's session waiting", async () => (await app.request("status")).value.last_status === "waiting");

    for (const label of ["pairing", "overlay"]) {
      const where = await app.evaluate(label, "return { origin: location.origin, secure: isSecureContext, path: location.pathname }");
      assert.deepEqual(where, { origin: "zestrel://app", secure: true, path: `/${label}.html` });
    }

    const refusals = [
      ["send_slide", {}, /send_slide.*dir|dir.*send_slide/],
      ["send_slide", { dir: 5 }, /send_slide.*dir|dir.*send_slide/],
      ["set_status", { status: "waiting" }, /set_status.*multi|multi.*set_status/],
      ["set_status", { status: "waiting", multi: "yes" }, /set_status.*multi|multi.*set_status/],
      ["set_status", { status: 7, multi: false }, /set_status.*status|status.*set_status/],
      ["open_the_pod_bay_doors", {}, /open_the_pod_bay_doors/],
    ];
    for (const [command, args, text] of refusals) {
      const r = await app.evaluate("overlay", invoke(command, args));
      assert.ok(r.error, `${command} ${JSON.stringify(args)} answered ${JSON.stringify(r)}`);
      assert.match(r.error, text);
    }
    // Refused calls changed nothing.
    assert.equal((await app.request("status")).value.last_status, "waiting");

    assert.deepEqual(await app.evaluate("overlay", invoke("send_slide", { dir: "up" })), { error: "unknown direction up" });
    assert.deepEqual(await app.evaluate("pairing", invoke("set_status", { status: "offline", multi: false })), { ok: null });
    assert.equal((await app.request("status")).value.last_status, "offline");
  });
});

test("an event emitted by one page reaches every page; an event for the overlay reaches only the overlay", async () => {
  await withDesktop({}, async (desktop) => {
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    for (const label of ["pairing", "overlay"]) await app.evaluate(label, RECORD);

    const payload = { on: true, text: "Zobraziť QR – ok", list: [1, null, "x"] };
    await app.evaluate("pairing", emit("zestrel://set-keep", payload));
    for (const label of ["overlay", "pairing"]) {
      const got = await waitFor(`the event in ${label}`, async () => {
        const s = await app.evaluate(label, seen);
        return s.length ? s : null;
      });
      assert.deepEqual(got, [["zestrel://set-keep", payload]]);
    }

    // Absent payload arrives as null.
    await app.evaluate("overlay", "await window.webkit.messageHandlers.zestrel.postMessage({ kind: 'emit', event: 'zestrel://kick-all' }); return true;");

    // Host to one window, then a marker to all: once the pairing page has the marker, it would
    // also have had the targeted event had it been sent there.
    assert.ok((await app.request("emit_to", { label: "overlay", event: "zestrel://disconnect-phone", payload: null })).ok);
    assert.ok((await app.request("emit_all", { event: "zestrel://marker", payload: 1 })).ok);
    const pairing = await waitFor("the marker in the pairing page", async () => {
      const s = await app.evaluate("pairing", seen);
      return s.some(([n]) => n === "zestrel://marker") ? s : null;
    });
    const overlay = await waitFor("the marker in the overlay page", async () => {
      const s = await app.evaluate("overlay", seen);
      return s.some(([n]) => n === "zestrel://marker") ? s : null;
    });
    assert.deepEqual(pairing.map(([n]) => n), ["zestrel://set-keep", "zestrel://kick-all", "zestrel://marker"]);
    assert.deepEqual(overlay.map(([n]) => n), ["zestrel://set-keep", "zestrel://kick-all", "zestrel://disconnect-phone", "zestrel://marker"]);
    assert.deepEqual(overlay[1], ["zestrel://kick-all", null]);

    // An event for a window that does not exist is dropped without a fuss.
    assert.ok((await app.request("emit_to", { label: "nowhere", event: "zestrel://x", payload: null })).ok);
  });
});

test("a page can open a plain ws:// connection to a loopback server", async () => {
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((r) => server.on("listening", r));
  const received = [];
  server.on("connection", (socket) => socket.on("message", (m) => received.push(String(m))));
  try {
    await withDesktop({}, async (desktop) => {
      const app = desktop.startZestrel({ probe: true });
      await app.pagesLoaded();
      const url = `ws://127.0.0.1:${server.address().port}/ws/desktop`;
      const r = await app.evaluate("overlay", `
        return await new Promise((resolve) => {
          const ws = new WebSocket(${JSON.stringify(url)});
          ws.onopen = () => { ws.send("hello from the overlay"); resolve("open"); };
          ws.onerror = () => resolve("error");
        });`);
      assert.equal(r, "open");
      await waitFor("the message at the server", () => received.includes("hello from the overlay"));
    });
  } finally {
    server.close();
  }
});

test("local storage persists across runs under the application identifier; exit is orderly", async () => {
  await withDesktop({}, async (desktop) => {
    let app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    await app.evaluate("overlay", "localStorage.setItem('zestrel.keep', '1'); return true;");
    assert.ok((await app.request("exit", { code: 0 })).ok);
    assert.deepEqual(await app.exited, { code: 0, signal: null });

    app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    assert.equal(await app.evaluate("pairing", "return localStorage.getItem('zestrel.keep')"), "1");
    const { existsSync } = await import("node:fs");
    assert.ok(existsSync(`${desktop.env.XDG_DATA_HOME}/app.zestrel.desktop`));
  });
});
