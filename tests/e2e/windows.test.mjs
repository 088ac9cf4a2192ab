// What a person sees right after start: no pairing window, and a transparent overlay over the
// whole screen, above other windows, out of the taskbar, never active, letting clicks through.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import test from "node:test";

import { waitFor, withDesktop } from "./harness.mjs";

// An ordinary window of another program (xmessage), mapped and managed.
async function otherWindow(desktop, title, geometry) {
  desktop.spawnQuiet("xmessage", ["-title", title, "-geometry", geometry, title]);
  return await waitFor(`${title} mapped`, () =>
    desktop.windowsTitled(title).find((id) => desktop.info(id).mapped && desktop.stacking().includes(id)),
  );
}

test("at start the overlay covers the screen above everything, click-through and never active; the pairing window is hidden", async () => {
  await withDesktop({ width: 1280, height: 800 }, async (desktop) => {
    const presentation = await otherWindow(desktop, "Presentation", "500x400+60+80");
    await waitFor("the presentation to be active", () => desktop.activeWindow() === presentation);
    const points = [[1100, 100], [300, 250], [620, 500]];
    const before = points.map(([x, y]) => desktop.pixel(x, y));

    // The probe is the program itself plus a control channel, which tells when the pages have loaded.
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    const { overlay, pairing } = await app.windows();
    await waitFor("the overlay to be mapped", () => desktop.info(overlay).mapped);
    await waitFor("the overlay to cover the screen", () => {
      const i = desktop.info(overlay);
      return i.x === 0 && i.y === 0 && i.width === 1280 && i.height === 800;
    });

    // Pairing window: exists but is not on screen.
    assert.equal(desktop.info(pairing).mapped, false);
    for (const id of desktop.windowsTitled("Zestrel")) assert.equal(desktop.info(id).mapped, false);

    // Overlay: not managed by the window manager (so in no taskbar or pager, never given the focus,
    // and stacked by the X server alone: above every managed window), asks not to be focused.
    assert.match(desktop.x("xwininfo", ["-id", String(overlay), "-all"]), /Override Redirect State: yes/);
    assert.ok(!desktop.stacking().includes(overlay), `managed: ${desktop.stacking()}`);
    assert.match(desktop.prop(overlay, "WM_HINTS"), /accepts input or input focus: False/);

    // The presentation kept the focus.
    assert.equal(desktop.activeWindow(), presentation);

    // Nothing of the overlay is seen: the screen looks as it did before the program started.
    assert.deepEqual(points.map(([x, y]) => desktop.pixel(x, y)), before);
    // ... while what the page draws is seen (a check that the screenshot would notice an opaque overlay).
    await app.evaluate("overlay", "document.documentElement.style.background = 'rgb(255, 0, 0)'; return true;");
    await waitFor("the overlay page's drawing on screen", () => desktop.pixel(1100, 100)?.join() === "255,0,0");

    // A slideshow that goes full screen afterwards, and has the focus, stays below the overlay:
    // window managers keep a focused full-screen window above every "keep above" window.
    const slideshow = spawn(process.env.X11_HELPER, ["fullscreen", "0", "0", "1280", "800"], { env: desktop.env, stdio: "ignore" });
    desktop.children.push(slideshow);
    const show = await waitFor("the full-screen slideshow", () =>
      desktop.windowsTitled("slideshow").find((id) => desktop.info(id).mapped && desktop.stacking().includes(id)),
    );
    await waitFor("the slideshow active and full screen", () =>
      desktop.activeWindow() === show && /_NET_WM_STATE_FULLSCREEN/.test(desktop.prop(show, "_NET_WM_STATE")),
    );
    await waitFor("the overlay page's drawing above the full-screen slideshow", () => desktop.pixel(640, 400)?.join() === "255,0,0");
    assert.equal(desktop.activeWindow(), show);
    slideshow.kill();
    await waitFor("the slideshow gone", () => desktop.activeWindow() !== show);

    await app.evaluate("overlay", "document.documentElement.style.background = ''; return true;");
    await waitFor("the overlay clear again", () => desktop.pixel(1100, 100)?.join() === before[0].join());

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

test("the pairing window operations on the real window system", async () => {
  await withDesktop({ width: 1280, height: 800 }, async (desktop) => {
    const presentation = await otherWindow(desktop, "Presentation", "500x400+60+80");
    const app = desktop.startZestrel({ probe: true });
    await app.ready;
    const { pairing } = await app.windows();
    await waitFor("the presentation to be active", () => desktop.activeWindow() === presentation);
    const host = async (name) => assert.ok((await app.request("host", { name })).ok);

    // Minimising a hidden window and flagging it do nothing.
    await host("minimize_pairing_window");
    await host("request_pairing_attention");
    await host("present_pairing_quietly");
    await waitFor("the pairing window on screen", () => desktop.info(pairing).mapped);
    assert.equal(desktop.wmState(pairing), "Normal");
    assert.doesNotMatch(desktop.prop(pairing, "WM_HINTS"), /urgency/i);
    // Shown quietly: the presentation keeps the keyboard.
    assert.equal(desktop.activeWindow(), presentation);

    await host("minimize_pairing_window");
    await waitFor("the pairing window minimised", () => desktop.wmState(pairing) === "Iconic");
    await host("request_pairing_attention");
    await waitFor("the attention request", () => /urgency/i.test(desktop.prop(pairing, "WM_HINTS")));
    assert.equal(desktop.wmState(pairing), "Iconic");
    assert.equal(desktop.activeWindow(), presentation);

    await host("present_pairing_quietly");
    await waitFor("the pairing window restored", () => desktop.wmState(pairing) === "Normal" && desktop.info(pairing).mapped);
    assert.equal(desktop.activeWindow(), presentation);

    await host("show_pairing_window");
    await waitFor("the pairing window active", () => desktop.activeWindow() === pairing);
    await waitFor("the attention request to end", () => !/urgency/i.test(desktop.prop(pairing, "WM_HINTS")));
  });
});
