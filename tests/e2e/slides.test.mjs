// Slide keys in the real program: a phone's slide command becomes one Right-arrow press and release
// in the focused program and is not reported back; a key typed on the keyboard reaches the overlay
// page as "zestrel://slide-changed".
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import test from "node:test";

import { waitFor, withDesktop } from "./harness.mjs";
import { RECORD_EVENTS as RECORD, SEEN, count, invoke } from "./page_scripts.mjs";

const HELPER = process.env.X11_HELPER;

const slideChanges = count("zestrel://slide-changed");

// A focused X client that prints the keys it receives.
async function keyCatcher(desktop) {
  const child = spawn(HELPER, ["catch"], { env: desktop.env, stdio: ["ignore", "pipe", "inherit"] });
  desktop.children.push(child);
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (l) => lines.push(l));
  await waitFor("the key catcher to have the focus", () => lines.includes("ready"));
  return { keys: () => lines.filter((l) => l !== "ready") };
}

// A key typed on the keyboard (through the Xvfb keyboard device, not XTEST).
async function type(desktop, keysym) {
  const r = await desktop.runToEnd(HELPER, ["press", keysym]);
  assert.equal(r.code, 0, r.stderr);
}

test("send_slide presses and releases the arrow once in the focused program and is not reported as a keyboard change", async () => {
  await withDesktop({}, async (desktop) => {
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    await app.evaluate("overlay", RECORD);
    const catcher = await keyCatcher(desktop);

    assert.deepEqual(await app.evaluate("overlay", invoke("send_slide", { dir: "next" })), { ok: null });
    await waitFor("the Right arrow", () => catcher.keys().length >= 2);
    assert.deepEqual(await app.evaluate("overlay", invoke("send_slide", { dir: "prev" })), { ok: null });
    await waitFor("the Left arrow", () => catcher.keys().length >= 4);
    assert.deepEqual(await app.evaluate("overlay", invoke("send_slide", { dir: "Next" })), { error: "unknown direction Next" });

    // A typed key afterwards is the first and only slide change the page hears of.
    await type(desktop, "Return");
    await waitFor("the typed key's slide change", async () => (await app.evaluate("overlay", slideChanges)) >= 1);
    await waitFor("the typed key at the catcher", () => catcher.keys().length >= 6);
    assert.deepEqual(catcher.keys(), ["press Right", "release Right", "press Left", "release Left", "press Return", "release Return"]);
    assert.equal(await app.evaluate("overlay", slideChanges), 1);
    assert.ok(app.running, app.stderr);
    assert.equal(app.stderr.includes("keyboard hook unavailable"), false, app.stderr);
  });
});

test("keys typed on the keyboard reach the overlay page as slide changes; other keys do not", async () => {
  await withDesktop({}, async (desktop) => {
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    await app.evaluate("overlay", RECORD);
    await keyCatcher(desktop);

    await type(desktop, "Escape");
    await type(desktop, "F5");
    await type(desktop, "a");
    await type(desktop, "Right");
    await waitFor("the slide change", async () => (await app.evaluate("overlay", slideChanges)) >= 1);
    // The other keys came first and are all processed by now; only the arrow counted.
    const seen = await app.evaluate("overlay", SEEN);
    assert.deepEqual(seen.filter((n) => n === "zestrel://slide-changed"), ["zestrel://slide-changed"]);
    // The event goes to the overlay only. (The next key comes well after the 100 ms spacing.)
    await app.evaluate("pairing", RECORD);
    await new Promise((resolve) => setTimeout(resolve, 300));
    await type(desktop, "n");
    await waitFor("the second slide change", async () => (await app.evaluate("overlay", slideChanges)) >= 2);
    assert.deepEqual(await app.evaluate("pairing", SEEN), []);
  });
});

test("a held key's auto-repeat counts, at most one slide change per 100 ms", async () => {
  await withDesktop({}, async (desktop) => {
    // A fast repeat (after 200 ms, 100 per second) so that unspaced repeats would far outnumber the spacing's bound.
    desktop.x("xset", ["r", "rate", "200", "100"]);
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    await app.evaluate("overlay", RECORD);
    await keyCatcher(desktop);

    const started = Date.now();
    const r = await desktop.runToEnd(HELPER, ["hold", "Next", "1500"]);
    assert.equal(r.code, 0, r.stderr);
    await waitFor("the first slide change", async () => (await app.evaluate("overlay", slideChanges)) >= 1);
    await new Promise((resolve) => setTimeout(resolve, 500));  // let the queued repeats drain
    const elapsed = Date.now() - started;
    const count = await app.evaluate("overlay", slideChanges);
    // The press plus repeats from 200 ms on: several events, but never more than one per 100 ms.
    assert.ok(count >= 3, `only ${count} slide changes for a held key`);
    assert.ok(count <= Math.ceil(elapsed / 100) + 1, `${count} slide changes in ${elapsed} ms`);
  });
});
