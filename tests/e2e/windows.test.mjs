// What a person sees right after start: no pairing window, and a transparent overlay over the
// whole screen, above other windows, out of the taskbar, never active, letting clicks through.
import assert from "node:assert/strict";
import test from "node:test";

import { waitFor, withDesktop } from "./harness.mjs";

// An ordinary window of another program (xmessage), mapped and managed.
async function otherWindow(desktop, title, geometry) {
  desktop.spawnQuiet("xmessage", ["-title", title, "-geometry", geometry, title]);
  const id = await waitFor(`window ${title}`, () => desktop.windowsTitled(title)[0]);
  await waitFor(`${title} mapped`, () => desktop.info(id).mapped && desktop.stacking().includes(id));
  return id;
}

test("at start the overlay covers the screen above everything, click-through and never active; the pairing window is hidden", async () => {
  await withDesktop({ width: 1280, height: 800 }, async (desktop) => {
    const presentation = await otherWindow(desktop, "Presentation", "500x400+60+80");
    await waitFor("the presentation to be active", () => desktop.activeWindow() === presentation);

    const app = desktop.startZestrel();
    const { overlay, pairing } = await app.windows();
    await waitFor("the overlay to be mapped", () => desktop.info(overlay).mapped);
    await waitFor("the overlay to cover the screen", () => {
      const i = desktop.info(overlay);
      return i.x === 0 && i.y === 0 && i.width === 1280 && i.height === 800;
    });

    // Pairing window: exists but is not on screen.
    assert.equal(desktop.info(pairing).mapped, false);
    for (const id of desktop.windowsTitled("Zestrel")) assert.equal(desktop.info(id).mapped, false);

    // Overlay: above, out of taskbar and pager, asks not to be focused, stacked over the other window.
    const state = desktop.prop(overlay, "_NET_WM_STATE");
    for (const s of ["_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"])
      assert.match(state, new RegExp(s), state);
    assert.match(desktop.prop(overlay, "WM_HINTS"), /accepts input or input focus: False/);
    const stack = desktop.stacking();
    assert.ok(stack.indexOf(overlay) > stack.indexOf(presentation), `stacking ${stack}`);

    // The presentation kept the focus.
    assert.equal(desktop.activeWindow(), presentation);

    // The pointer over the overlay reaches the windows below it.
    for (const [x, y] of [[640, 700], [10, 10], [300, 250]]) {
      const under = desktop.windowAt(x, y);
      assert.notEqual(under, overlay, `pointer at ${x},${y} hit the overlay`);
    }

    // A click on the presentation, through the overlay, activates it again after another window
    // took the focus.
    const other = await otherWindow(desktop, "Other", "300x200+800+500");
    await waitFor("the other window to be active", () => desktop.activeWindow() === other);
    desktop.x("xdotool", ["mousemove", "300", "250", "click", "1"]);
    await waitFor("the click to reach the presentation", () => desktop.activeWindow() === presentation);
    assert.notEqual(desktop.activeWindow(), overlay);
    assert.ok(app.running, app.stderr);
  });
});

test("the pairing window, once shown, is a fixed-size window centred on the screen with the application icon and no maximise", async () => {
  await withDesktop({ width: 1280, height: 800 }, async (desktop) => {
    const app = desktop.startZestrel();
    const { pairing } = await app.windows();
    await waitFor("the overlay", () => desktop.windowsTitled("Zestrel overlay").some((id) => desktop.info(id).mapped));
    const second = await desktop.runToEnd(process.env.ZESTREL);
    assert.equal(second.code, 0, second.stderr);
    await waitFor("the pairing window to be mapped", () => desktop.info(pairing).mapped);

    const i = desktop.info(pairing);
    assert.equal(i.width, 380);
    assert.equal(i.height, 700);
    // Centred on the screen horizontally (the frame adds a title bar above the client area).
    assert.ok(Math.abs(i.x + i.width / 2 - 640) <= 4, `x ${i.x}`);
    assert.ok(i.y >= 30 && i.y <= 90, `y ${i.y}`);
    const hints = desktop.prop(pairing, "WM_NORMAL_HINTS");
    assert.match(hints, /minimum size: 380 by 700/);
    assert.match(hints, /maximum size: 380 by 700/);
    const motif = desktop.prop(pairing, "_MOTIF_WM_HINTS");
    assert.doesNotMatch(motif, /not found/);
    const allowed = desktop.prop(pairing, "_NET_WM_ALLOWED_ACTIONS");
    assert.doesNotMatch(allowed, /MAXIMIZE/, allowed);
    assert.match(desktop.prop(pairing, "_NET_WM_ICON"), /Icon \(\d+ x \d+\)|_NET_WM_ICON\(CARDINAL\)/);
    assert.equal(desktop.prop(pairing, "_NET_WM_NAME").trim(), '_NET_WM_NAME(UTF8_STRING) = "Zestrel"');
  });
});
