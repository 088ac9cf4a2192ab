// The whole product as a presenter meets it: the real program under a window manager with a tray,
// the real relay on the address the pages were built for, and a phone played by Chromium on the
// relay's phone page. Pairing, laser, ink, slides, tray look and disconnecting, end to end.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import test from "node:test";

import { waitFor, withDesktop } from "./harness.mjs";
import { GREY, RED, clickIcon, iconPixels, near, openMenus, startTray, trayIcon } from "./tray_support.mjs";
import { Phones, RECORD, areaPixels, currentView, redPixels, relayPort, screenshot, startRelay } from "./product_support.mjs";

const HELPER = process.env.X11_HELPER;
const WAITING = "Zestrel \u2013 \u010dak\u00e1 na mobil";
const CONNECTED = "Zestrel \u2013 mobil pripojen\u00fd";
// Screenshots of the run, for people to look at (build/ is not committed).
const SHOTS = process.env.ZESTREL_SHOTS;

const { reason } = relayPort();

// A focused X client that prints the keys it receives (the "presentation program").
async function keyCatcher(desktop) {
  const child = spawn(HELPER, ["catch"], { env: desktop.env, stdio: ["ignore", "pipe", "inherit"] });
  desktop.children.push(child);
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (l) => lines.push(l));
  await waitFor("the key catcher to have the focus", () => lines.includes("ready"));
  const id = await waitFor("the key catcher's window to be active", () => desktop.activeWindow());
  return { id, keys: () => lines.filter((l) => l !== "ready") };
}

// Red on the screen below the tray's strip (the tray's own icon turns red when a phone is paired).
const screenRed = (desktop) => redPixels(areaPixels(desktop, 0, 40, 1280, 760));

const slideChanges = "return window.__seen.filter((n) => n === 'zestrel://slide-changed').length;";

test("a phone pairs through the relay, points, draws, changes slides and is disconnected from the tray", { skip: reason }, async () => {
  await withDesktop({ width: 1280, height: 800 }, async (desktop) => {
    const shot = (name) => SHOTS && screenshot(desktop, join(SHOTS, `${name}.png`));
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    const relay = await startRelay(desktop);
    await startTray(desktop);
    const catcher = await keyCatcher(desktop);
    const app = desktop.startZestrel({ probe: true });
    const phones = await new Phones().launch();
    try {
      await app.pagesLoaded();
      const { overlay, pairing } = await app.windows();
      await app.evaluate("overlay", RECORD);

      // The pairing window comes up by itself once the relay has given a code, and leaves the focus alone.
      await waitFor("the pairing window shown", () => desktop.info(pairing).mapped);
      assert.equal(desktop.activeWindow(), catcher.id);
      const view = await currentView(app);
      assert.equal(view.status, "waiting");
      const m = view.pairUrl.match(/^http:\/\/127\.0\.0\.1:\d+\/p\/(\d{6})\/([A-Za-z0-9_-]{16,64})$/);
      assert.ok(m, view.pairUrl);
      assert.equal(view.code, m[1]);
      const shown = await app.evaluate("pairing", `return {
        code: document.getElementById("code").textContent,
        qrHidden: document.getElementById("qr-wrap").hidden,
        qrDark: (() => { const c = document.getElementById("qr"); const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
                         let n = 0; for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 128 && d[i] < 80) n++; return n; })(),
      };`);
      assert.equal(shown.code, `${m[1].slice(0, 3)} ${m[1].slice(3)}`);
      assert.equal(shown.qrHidden, false);
      assert.ok(shown.qrDark > 2000, `the QR code has ${shown.qrDark} dark pixels`);
      let icon = await trayIcon(desktop, WAITING);
      await waitFor("the grey tray look", () => near(iconPixels(desktop, icon), GREY) > 100);
      shot("01-waiting");

      // The phone opens the link of the QR code and joins; the tray turns red.
      const phone = await phones.open(view.pairUrl);
      await waitFor("the phone connected", async () => (await phone.status()) === "Pripojen\u00e9");
      icon = await trayIcon(desktop, CONNECTED);
      await waitFor("the red tray look", () => near(iconPixels(desktop, icon), RED) > 100);
      assert.equal(near(iconPixels(desktop, icon), GREY), 0);
      assert.equal((await relay.health()).phones, 1);
      // With one phone paired the pairing window gets out of the way.
      await waitFor("the pairing window minimised", () => desktop.wmState(pairing) === "Iconic");

      // A finger at a quarter across and half down the pad puts the dot at the same place on the screen.
      assert.equal(screenRed(desktop).length, 0);
      await phone.down(0.25, 0.5);
      const dot = await waitFor("the laser dot on the screen", () => {
        const red = redPixels(areaPixels(desktop, 220, 300, 200, 200));
        return red.length >= 20 ? red : null;
      });
      const cx = dot.reduce((s, p) => s + p[0], 0) / dot.length;
      const cy = dot.reduce((s, p) => s + p[1], 0) / dot.length;
      assert.ok(Math.abs(cx - 320) <= 12 && Math.abs(cy - 400) <= 12, `the dot's centre is at ${cx}, ${cy}`);
      shot("02-laser");
      // Nothing red anywhere else: only one dot.
      const elsewhere = screenRed(desktop).filter(([x, y]) => Math.hypot(x - 320, y - 400) > 60);
      assert.equal(elsewhere.length, 0);
      await phone.move(0.5, 0.5);
      await waitFor("the dot moved right", () => redPixels(areaPixels(desktop, 330, 300, 950, 200)).length >= 20);
      await phone.up();
      await waitFor("the dot faded out", () => screenRed(desktop).length === 0);
      // The overlay never took the focus.
      assert.equal(desktop.activeWindow(), catcher.id);

      // Ink: a laser touch, a tap and a drag draw one stroke; the phone hears of it through the relay.
      const inkOnScreen = () => screenRed(desktop).length;
      await phone.drawStroke([0.3, 0.3], [[0.05, 0.02], [0.1, 0.05], [0.15, 0.1], [0.2, 0.15]]);
      await waitFor("one stroke at the phone", async () => (await phone.ink()) === "Kresba: 1 \u010diara");
      await waitFor("the ink on the screen", () => inkOnScreen() >= 50);
      shot("03-ink");
      if (SHOTS) await phone.page.screenshot({ path: join(SHOTS, "03-phone.png") });

      // The phone's "Ďalej": one Right press and release in the focused program; the ink goes; no
      // keyboard slide change comes back for the injected key.
      await phone.tapButton("#next");
      await waitFor("the Right arrow at the focused program", () => catcher.keys().length >= 2);
      await waitFor("no stroke at the phone", async () => (await phone.ink()) === "Kresba: 0 \u010diar");
      await waitFor("the ink gone from the screen", () => inkOnScreen() === 0);
      shot("04-next-slide");

      // A Right arrow typed on the keyboard into the focused program clears new ink as well.
      await phone.drawStroke([0.5, 0.5], [[0.1, 0], [0.2, 0.05]]);
      await waitFor("a new stroke at the phone", async () => (await phone.ink()) === "Kresba: 1 \u010diara");
      await waitFor("the new ink on the screen", () => inkOnScreen() >= 50);
      const typed = await desktop.runToEnd(HELPER, ["press", "Right"]);
      assert.equal(typed.code, 0, typed.stderr);
      await waitFor("the keyboard's slide change", async () => (await app.evaluate("overlay", slideChanges)) >= 1);
      await waitFor("the typed ink gone from the screen", () => inkOnScreen() === 0);
      await waitFor("no stroke at the phone again", async () => (await phone.ink()) === "Kresba: 0 \u010diar");
      await waitFor("the typed key at the program", () => catcher.keys().length >= 4);
      assert.deepEqual(catcher.keys(), ["press Right", "release Right", "press Right", "release Right"]);
      // Only the typed key was reported; the phone's injected one was not.
      assert.equal(await app.evaluate("overlay", slideChanges), 1);

      // "Odpojiť mobil" in the tray's menu ends the phone's session; the tray goes back to grey.
      clickIcon(desktop, icon, 3);
      await waitFor("the tray menu", () => openMenus(desktop).length === 1);
      // The menu opens under the pointer, which may select the item it lands on: move away first, so
      // that the keys start from no selection (the X server keeps the motion before the keys).
      desktop.x("xdotool", ["mousemove", "600", "600"]);
      desktop.x("xdotool", ["key", "Down", "Down", "Return"]);
      await waitFor("the phone told the computer ended the connection", async () =>
        (await phone.page.locator("#notice-title").textContent()) === "Po\u010d\u00edta\u010d ukon\u010dil spojenie.");
      await waitFor("the relay without the phone", async () => (await relay.health()).phones === 0);
      // The phone is gone: the minimised pairing window asks for attention (with its new code).
      await waitFor("the attention request", () => /urgency/i.test(desktop.prop(pairing, "WM_HINTS")));
      icon = await trayIcon(desktop, WAITING);
      await waitFor("the grey tray look again", () => near(iconPixels(desktop, icon), GREY) > 100);
      await waitFor("a new code", async () => {
        const v = await currentView(app);
        return v.status === "waiting" && v.code !== view.code ? v : null;
      });
      shot("05-disconnected");
      assert.ok(app.running, app.stderr);
      assert.ok(overlay > 0);
    } catch (err) {
      shot("failure");
      throw err;
    } finally {
      await phones.close();
    }
  });
});
