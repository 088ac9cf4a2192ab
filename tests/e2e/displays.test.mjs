// Displays in the real program, with two monitors on one Xvfb screen (xrandr --setmonitor): a
// full-screen window on display 2 takes the overlay there; the tray's "Obrazovka" lists the
// displays, follows a monitor that appears, and pins the overlay to the chosen one.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import test from "node:test";

import { waitFor, withDesktop } from "./harness.mjs";
import { RECORD_EVENTS, count } from "./page_scripts.mjs";
import { startRelay } from "./product_support.mjs";
import { clickIcon, openMenus, startTray, trayIcon } from "./tray_support.mjs";

const HELPER = process.env.X11_HELPER;
const WAITING = "Zestrel \u2013 \u010dak\u00e1 na mobil";
const displayChanges = count("zestrel://display-changed");

// A 1280×1024 monitor at (x, 0); output "screen" replaces Xvfb's own whole-screen monitor, "none" adds one.
function setMonitor(desktop, name, x, output) {
  desktop.x("xrandr", ["--setmonitor", name, `1280/338x1024/270+${x}+0`, output]);
}
const monitorCount = (desktop) => Number((desktop.x("xrandr", ["--listmonitors"]).match(/Monitors: (\d+)/) ?? [])[1]);

async function overlayOn(desktop, overlay, x) {
  await waitFor(`the overlay on the display at x=${x}`, () => {
    const i = desktop.info(overlay);
    return i.mapped && i.x === x && i.y === 0 && i.width === 1280 && i.height === 1024;
  });
}

// The tray, the program (probe) recording the overlay page's events, and the overlay on display 1.
async function startOnDisplay1(desktop) {
  await startRelay(desktop);  // the overlay page's session waits for a phone: the tray says so
  await startTray(desktop);
  const app = desktop.startZestrel({ probe: true });
  await app.pagesLoaded();
  await app.evaluate("overlay", RECORD_EVENTS);
  const { overlay } = await app.windows();
  await overlayOn(desktop, overlay, 0);
  return { app, overlay };
}

// Chooses the n-th item (0 = "Automaticky") of the tray's "Obrazovka" submenu with the keyboard.
async function chooseDisplayItem(desktop, icon, n) {
  clickIcon(desktop, icon, 3);
  await waitFor("the tray menu", () => openMenus(desktop).length === 1);
  desktop.x("xdotool", ["key", "Down", "Down", "Down", "Right"]);
  await waitFor("the Obrazovka submenu", () => openMenus(desktop).length === 2);
  desktop.x("xdotool", ["key", ...Array(n).fill("Down"), "Return"]);
  await waitFor("the menus closed", () => openMenus(desktop).length === 0);
}

test("a full-screen window on display 2 takes the overlay there; Monitor 1 in the tray pins it back", async () => {
  await withDesktop({ width: 2560, height: 1024 }, async (desktop) => {
    setMonitor(desktop, "A", 0, "screen");
    setMonitor(desktop, "B", 1280, "none");
    assert.equal(monitorCount(desktop), 2);
    const { app, overlay } = await startOnDisplay1(desktop);

    const slideshow = spawn(HELPER, ["fullscreen", "1400", "100", "400", "300"], { env: desktop.env, stdio: ["ignore", "pipe", "inherit"] });
    desktop.children.push(slideshow);
    const lines = [];
    createInterface({ input: slideshow.stdout }).on("line", (l) => lines.push(l));
    await waitFor("the slideshow to be active", () => lines.includes("ready"));

    await overlayOn(desktop, overlay, 1280);
    await waitFor("the display change in the page", async () => (await app.evaluate("overlay", displayChanges)) === 1);

    const icon = await trayIcon(desktop, WAITING);
    await chooseDisplayItem(desktop, icon, 1);
    await overlayOn(desktop, overlay, 0);
    await waitFor("the second display change", async () => (await app.evaluate("overlay", displayChanges)) === 2);
    // Pinned: the slideshow, still active on display 2, no longer decides.
    await new Promise((r) => setTimeout(r, 1500));
    const i = desktop.info(overlay);
    assert.deepEqual([i.x, i.width], [0, 1280]);
    assert.equal(await app.evaluate("overlay", displayChanges), 2);
    assert.ok(app.running, app.stderr);
  });
});

test("a monitor that appears while running is offered in Obrazovka and can carry the overlay", async () => {
  await withDesktop({ width: 2560, height: 1024 }, async (desktop) => {
    setMonitor(desktop, "A", 0, "screen");
    assert.equal(monitorCount(desktop), 1);
    const { app, overlay } = await startOnDisplay1(desktop);

    setMonitor(desktop, "B", 1280, "none");
    assert.equal(monitorCount(desktop), 2);
    // The layout change alone re-places the overlay on the same display and tells the page.
    await waitFor("the layout change in the page", async () => (await app.evaluate("overlay", displayChanges)) === 1);

    const icon = await trayIcon(desktop, WAITING);
    await chooseDisplayItem(desktop, icon, 2);  // Automaticky, Monitor 1, Monitor 2
    await overlayOn(desktop, overlay, 1280);
    await waitFor("the move in the page", async () => (await app.evaluate("overlay", displayChanges)) === 2);
    assert.ok(app.running, app.stderr);
  });
});
