// The tray icon in a real XEmbed tray: its look follows set_status, the left button brings the
// pairing window, the right button opens the menu whose "Odpojiť mobil" reaches the overlay page only.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import test from "node:test";

import { waitFor, withDesktop } from "./harness.mjs";
import { RECORD_EVENTS as RECORD, SEEN, invoke } from "./page_scripts.mjs";
import { startRelay } from "./product_support.mjs";
import { GREY, ORANGE, RED, clickIcon, criticals, iconPixels, near, openMenus, startTray, trayIcon } from "./tray_support.mjs";

const WAITING = "Zestrel \u2013 \u010dak\u00e1 na mobil";
const CONNECTED = "Zestrel \u2013 mobil pripojen\u00fd";
const OFFLINE = "Zestrel \u2013 bez spojenia";

test("the tray icon's look follows set_status and a left click brings the pairing window", async () => {
  await withDesktop({}, async (desktop) => {
    // The real relay: the overlay page's session settles at "waiting" (grey) and reports nothing more.
    await startRelay(desktop);
    await startTray(desktop);
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    const { pairing } = await app.windows();

    // Grey at start, before any status arrives.
    let icon = await trayIcon(desktop, WAITING);
    await waitFor("the grey drop", () => near(iconPixels(desktop, icon), GREY) > 100);
    assert.equal(near(iconPixels(desktop, icon), RED), 0);

    const status = async (word, look, tooltip) => {
      assert.deepEqual(await app.evaluate("overlay", invoke("set_status", { status: word, multi: false })), { ok: null });
      icon = await trayIcon(desktop, tooltip);
      await waitFor(`the look for ${word}`, () => near(iconPixels(desktop, icon), look) > 100);
    };
    await waitFor("the page's own waiting", async () => (await app.request("status")).value.last_status === "waiting");
    await status("waiting", GREY, WAITING);
    await waitFor("the pairing window shown quietly", () => desktop.info(pairing).mapped);
    await status("paired", RED, CONNECTED);
    await status("offline", ORANGE, OFFLINE);
    const pixels = iconPixels(desktop, icon);
    assert.equal(near(pixels, RED) + near(pixels, GREY), 0);
    await status("connecting", GREY, WAITING);

    // Minimised by "paired" and then hidden: a left click brings it back on screen and active.
    desktop.x("xdotool", ["windowunmap", String(pairing)]);
    await waitFor("the pairing window hidden", () => !desktop.info(pairing).mapped);
    clickIcon(desktop, icon, 1);
    await waitFor("the pairing window shown", () => desktop.info(pairing).mapped);
    await waitFor("the pairing window active", () => desktop.activeWindow() === pairing);
    assert.deepEqual(openMenus(desktop), []);
    assert.ok(app.running, app.stderr);
    // Docked in a tray under a compositing manager, the icon (and all the rest) draws without a
    // complaint from GLib, GDK or GTK.
    assert.deepEqual(criticals(app.stderr), []);
  });
});

test("the right button opens the menu; Odpojiť mobil reaches the overlay page only; Ukončiť ends the program with 0", async () => {
  await withDesktop({}, async (desktop) => {
    // The real relay: the overlay page's session settles at "waiting" (grey) and reports nothing more.
    await startRelay(desktop);
    await startTray(desktop);
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    for (const label of ["overlay", "pairing"]) await app.evaluate(label, RECORD);
    const icon = await trayIcon(desktop, WAITING);

    clickIcon(desktop, icon, 3);
    await waitFor("the tray menu", () => openMenus(desktop).length === 1);
    // Zobraziť QR, Odpojiť mobil: the second item.
    desktop.x("xdotool", ["key", "Down", "Down", "Return"]);
    await waitFor("the disconnect event", async () => (await app.evaluate("overlay", SEEN)).includes("zestrel://disconnect-phone"));
    await waitFor("the menu closed", () => openMenus(desktop).length === 0);
    assert.deepEqual(await app.evaluate("pairing", SEEN), []);
    assert.deepEqual(await app.evaluate("overlay", SEEN), ["zestrel://disconnect-phone"]);

    // Ukončiť: the last item.
    clickIcon(desktop, icon, 3);
    await waitFor("the tray menu again", () => openMenus(desktop).length === 1);
    desktop.x("xdotool", ["key", "Up", "Return"]);
    const end = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r("still running"), 30_000))]);
    assert.deepEqual(end, { code: 0, signal: null }, app.stderr);
    assert.deepEqual(criticals(app.stderr), []);
  });
});

test("Spustiť po prihlásení writes an autostart entry that runs this program, and unchecking removes it", async () => {
  await withDesktop({}, async (desktop) => {
    await startRelay(desktop);
    await startTray(desktop);
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    const icon = await trayIcon(desktop, WAITING);
    const entry = join(desktop.env.XDG_CONFIG_HOME, "autostart", "app.zestrel.desktop.desktop");
    // From no selection, Up reaches Ukončiť and a second Up the item above the separator.
    const choose = async () => {
      clickIcon(desktop, icon, 3);
      await waitFor("the tray menu", () => openMenus(desktop).length === 1);
      desktop.x("xdotool", ["mousemove", "600", "600"]);
      desktop.x("xdotool", ["key", "Up", "Up", "Return"]);
      await waitFor("the menu closed", () => openMenus(desktop).length === 0);
    };

    assert.equal(existsSync(entry), false);
    await choose();
    await waitFor("the autostart entry", () => existsSync(entry));
    const text = readFileSync(entry, "utf8");
    assert.match(text, new RegExp(`^Exec=${process.env.ZESTREL_PROBE.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`, "m"));
    const check = await desktop.runToEnd("desktop-file-validate", [entry]);
    assert.equal(check.code, 0, check.stdout + check.stderr);

    await choose();
    await waitFor("the entry removed", () => !existsSync(entry));
    assert.ok(app.running, app.stderr);
    assert.deepEqual(criticals(app.stderr), []);
  });
});
