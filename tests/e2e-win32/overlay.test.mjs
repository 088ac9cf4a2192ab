// The Windows program's windows under Wine: the overlay's extended styles as another process reads
// them, showing and clicking it never activates it, a click at its position reaches the Wine window
// below, and the hidden pairing window; both pages are asked of the page engine.
import assert from "node:assert/strict";
import test from "node:test";

import { WS_EX, sleep, waitFor, withWine } from "./wine_harness.mjs";

test("overlay: five styles plus no redirection bitmap, never activated, clicks fall through; pairing hidden", async () => {
  await withWine({ width: 1280, height: 800 }, async (wd) => {
    const catcher = await wd.helper("catcher", 200, 150, 600, 400);
    assert.equal(await wd.foregroundTitle(catcher), "catcher");

    const twin = await wd.startTwin();
    const overlay = await twin.value("window", { label: "overlay" });
    // Read back from another process, as the program relies on them.
    const [, hex] = wd.helperOutput("styles", "Zestrel overlay").match(/ex_style (0x[0-9A-F]+)/) ?? [];
    assert.ok(hex, "the overlay is found by its title");
    const ex = Number(hex);
    for (const [name, bit] of Object.entries(WS_EX)) assert.ok(ex & bit, `WS_EX_${name} is set (0x${ex.toString(16)})`);
    assert.equal(ex, overlay.ex_style);
    assert.equal(overlay.visible, true);
    assert.deepEqual(overlay.rect, [0, 0, 1280, 800]);
    assert.equal(overlay.foreground, false);
    // Wine's stand-in for the taskbar's icon (a window of its own, embedded into trayer) takes the
    // activation once the tray icon exists; real Windows has no such window. The catcher takes it
    // back, and the display watcher's passes (a topmost lift every 500 ms) leave it there.
    await wd.activate(catcher);
    await sleep(1500);
    assert.equal(await wd.foregroundTitle(catcher), "catcher");

    const pairing = await twin.value("window", { label: "pairing" });
    assert.equal(pairing.visible, false);
    const pages = await twin.value("pages");
    assert.deepEqual(
      pages.map(({ label, page, transparent, focusable }) => ({ label, page, transparent, focusable })),
      [
        { label: "pairing", page: "pairing.html", transparent: false, focusable: true },
        { label: "overlay", page: "overlay.html", transparent: true, focusable: false },
      ],
    );
    assert.deepEqual(pages[1].client, [1280, 800], "the overlay's page covers the display");

    // A click where the overlay lies over the catcher reaches the catcher; nothing activates the overlay.
    const from = catcher.lines.length;
    wd.x("xdotool", ["mousemove", "500", "350", "click", "1"]);
    await catcher.line(/^click 500 350$/, { from });
    await sleep(300);
    assert.equal((await twin.value("window", { label: "overlay" })).foreground, false);
    assert.equal(await wd.foregroundTitle(catcher), "catcher");
  });
});

test("pairing window: 380 × 700 client, no maximise or resize, shown quietly, minimised, shown and focused", async () => {
  await withWine({ width: 1280, height: 900 }, async (wd) => {
    const catcher = await wd.helper("catcher", 100, 100, 400, 300);
    const twin = await wd.startTwin();
    const first = await twin.value("window", { label: "pairing" });
    assert.deepEqual(first.client, [380, 700]); // Wine runs at 96 DPI
    const [x, y, w, h] = first.rect;
    assert.ok(Math.abs(x + w / 2 - 640) <= 1 && Math.abs(y + h / 2 - 450) <= 40, `centred: ${first.rect}`);

    await wd.activate(catcher);
    await twin.request("host", { name: "present_pairing_quietly" });
    await waitFor("the pairing window on screen", async () => (await twin.value("window", { label: "pairing" })).visible);
    await sleep(300);
    assert.equal(await wd.foregroundTitle(catcher), "catcher", "presented without taking the focus");
    // It can be activated normally afterwards: the no-activate bit is gone again.
    assert.equal((await twin.value("window", { label: "pairing" })).ex_style & WS_EX.NOACTIVATE, 0);

    await twin.request("host", { name: "minimize_pairing_window" });
    await waitFor("the pairing window minimised", async () => (await twin.value("window", { label: "pairing" })).minimised);
    await twin.request("host", { name: "show_pairing_window" });
    await waitFor("the pairing window restored and in the foreground", async () => {
      const p = await twin.value("window", { label: "pairing" });
      return p.visible && !p.minimised && p.foreground;
    });
  });
});
