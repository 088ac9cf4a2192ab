// One running copy per user: a second launch brings the running copy's pairing window forward and
// ends without a window of its own, with the session bus and without one. Closing the pairing
// window hides it; the program keeps running.
import assert from "node:assert/strict";
import test from "node:test";

import { ZESTREL, waitFor, withDesktop } from "./harness.mjs";

async function secondLaunchShowsPairing(desktop, env) {
  const app = desktop.startZestrel({ env });
  const { overlay, pairing } = await app.windows();
  await waitFor("the overlay", () => desktop.info(overlay).mapped);
  assert.equal(desktop.info(pairing).mapped, false);

  const second = await desktop.runToEnd(ZESTREL, ["--some", "argument"], { env });
  assert.equal(second.code, 0, second.stderr);
  assert.equal(second.stderr, "");
  await waitFor("the pairing window on screen", () => desktop.info(pairing).mapped);
  await waitFor("the pairing window to be active", () => desktop.activeWindow() === pairing);
  // The second launch made no windows of its own.
  assert.deepEqual(desktop.windowsTitled("Zestrel overlay"), [overlay]);
  assert.deepEqual(desktop.windowsTitled("Zestrel"), [pairing]);
  assert.ok(app.running, app.stderr);
  return { app, overlay, pairing };
}

test("second launch with a session bus: exits and raises the running copy's pairing window; close hides it", async () => {
  await withDesktop({}, async (desktop) => {
    const { app, overlay, pairing } = await secondLaunchShowsPairing(desktop, {});

    // The window manager's close (Alt+F4 on the active window) only hides the pairing window.
    desktop.x("xdotool", ["key", "alt+F4"]);
    await waitFor("the pairing window to disappear", () => !desktop.info(pairing).mapped);
    assert.ok(app.running, "the program ended on close");
    assert.ok(desktop.info(overlay).mapped);

    // Launching again brings back the same window.
    const again = await desktop.runToEnd(ZESTREL);
    assert.equal(again.code, 0, again.stderr);
    await waitFor("the same pairing window back", () => desktop.info(pairing).mapped);
    assert.deepEqual(desktop.windowsTitled("Zestrel"), [pairing]);
  });
});

test("second launch without a session bus: the runtime-directory lock keeps a single copy", async () => {
  await withDesktop({}, async (desktop) => {
    const env = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${desktop.tmp}/no-bus-here` };
    await secondLaunchShowsPairing(desktop, env);
  });
});

test("a start-up that cannot reach the display ends with the fatal message and a non-zero code", async () => {
  await withDesktop({}, async (desktop) => {
    const r = await desktop.runToEnd(ZESTREL, [], { env: { DISPLAY: ":32000" } });
    assert.notEqual(r.code, 0);
    assert.match(r.stderr, /^error while running Zestrel: /);
    assert.equal(desktop.windowsTitled("Zestrel overlay").length, 0);
  });
});
