// The Wayland backend on KWin (kwin_wayland --virtual): the overlay is a layer surface on the
// overlay layer, and the slide keys go through KWin's fake input when a desktop entry names the
// program (as the package's does), and are reported unavailable when none does. KWin's headless
// mode has no screenshots; the key is read back in our own pairing page, which KWin focuses, and
// a KWin script loaded over D-Bus reports that page's window as the active one.
import assert from "node:assert/strict";
import test from "node:test";

import { waitFor } from "./harness.mjs";
import { invokeFrom, missing, withWaylandDesktop } from "./wayland_support.mjs";

const skip = missing("kwin_wayland");
const NEXT = { dir: "next" };

async function overlayIsALayerSurface(app) {
  const surface = (await app.request("surface", { label: "overlay" })).value;
  assert.equal(surface.display, "wayland");
  assert.ok(surface.layer, "the overlay is a layer-shell surface");
  assert.equal(surface.layer.layer, 3);
  assert.equal(surface.layer.keyboard_mode, 0);
  assert.equal(surface.layer.exclusive_zone, -1);
  assert.deepEqual(surface.layer.anchors, [true, true, true, true]);
  assert.deepEqual(surface.layer.monitor, { index: 0, width: 1280, height: 800 });
  // The monitor by its output name (xdg-output), in physical pixels.
  const monitors = (await app.request("monitors")).value;
  assert.equal(monitors.length, 1);
  assert.match(monitors[0].name, /^(?!output-)\S+$/);
  assert.deepEqual({ ...monitors[0], name: "" }, { name: "", x: 0, y: 0, width: 1280, height: 800, primary: true });
}

test("on KWin, with the program named in a desktop entry, a slide key reaches the focused window through the fake input", { skip }, async () => {
  await withWaylandDesktop(async (desktop) => {
    desktop.nameForKWin(process.env.ZESTREL_PROBE);
    await desktop.startKWin();
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    await overlayIsALayerSurface(app);
    assert.deepEqual((await app.request("limits")).value, { no_slide_keys: false, no_keyboard_watch: true });

    // Our pairing window, focused by KWin, stands in for the presentation program.
    await app.request("host", { name: "show_pairing_window" });
    await waitFor("the pairing window focused", () => app.evaluate("pairing", "return document.hasFocus();"));
    // The KWin script reports the active window (ours) over D-Bus, placed on the one output.
    const active = await waitFor("KWin's report of the active window", async () => {
      const v = (await app.request("foreground")).value;
      return v && v.own ? v : null;
    });
    assert.ok(active.width > 0 && active.height > 0 && active.x >= 0 && active.x + active.width <= 1280, JSON.stringify(active));
    await app.evaluate("pairing", "window.__keys = []; addEventListener('keydown', (e) => __keys.push('down ' + e.key)); addEventListener('keyup', (e) => __keys.push('up ' + e.key)); return true;");
    const sent = await invokeFrom(app, "overlay", "send_slide", NEXT);
    assert.deepEqual(sent, { ok: true, value: null });
    await waitFor("the Right arrow in the focused window", async () =>
      (await app.evaluate("pairing", "return __keys;")).includes("up ArrowRight"));
    assert.deepEqual(await app.evaluate("pairing", "return __keys;"), ["down ArrowRight", "up ArrowRight"]);

    // With Shift: KWin holds Shift around the key (the actions' chords, such as Shift+F5).
    await app.evaluate("pairing", "__keys.length = 0; addEventListener('keydown', (e) => e.key === 'F5' && __keys.push('F5 shift ' + e.shiftKey)); return true;");
    assert.equal((await app.request("tap", { key: 0x74, shift: true })).ok, true);
    await waitFor("Shift+F5 in the focused window", async () => (await app.evaluate("pairing", "return __keys;")).includes("up Shift"));
    assert.deepEqual(await app.evaluate("pairing", "return __keys;"), ["down Shift", "down F5", "F5 shift true", "up F5", "up Shift"]);
    assert.ok(app.running, app.stderr);
  });
});

test("on KWin, without a desktop entry naming the program, the slide keys are reported unavailable", { skip }, async () => {
  await withWaylandDesktop(async (desktop) => {
    await desktop.startKWin();
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    await overlayIsALayerSurface(app);
    assert.deepEqual((await app.request("limits")).value, { no_slide_keys: true, no_keyboard_watch: true });
    const sent = await invokeFrom(app, "overlay", "send_slide", NEXT);
    assert.equal(sent.ok, false);
    assert.match(sent.error, /no way to send keys/);
    assert.ok(app.running, app.stderr);
  });
});
