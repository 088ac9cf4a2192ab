// The Windows program's tray icon and single instance under Wine: the icon sits in trayer with the
// waiting look, a left click shows the pairing window, the menu's "Ukončiť" ends the program with
// exit code 0; a second launch ends at once and shows the first one's pairing window.
//
// Under Wine 8 a click on an icon that trayer embeds reaches no program (neither ours nor Wine's
// event path delivers it), so the clicks are the messages the taskbar sends, posted to the tray's
// window by the twin; the menu they open is Wine's real popup menu, driven from X.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import test from "node:test";

import { TWIN, sleep, waitFor, withWine } from "./wine_harness.mjs";

const pairing = (twin) => twin.value("window", { label: "pairing" });
// The overlay passes clicks on to Wine's windows only, and the tray icon sits in trayer (an X
// window): the tray lies outside the one monitor, below it, where Windows has its taskbar.
const LAYOUT = { width: 1280, height: 800, monitors: [["main", 0, 0, 1280, 768]] };

test("tray: icon in trayer, left click shows the pairing window, status changes the look, Ukončiť exits 0", async () => {
  await withWine(LAYOUT, async (wd) => {
    const twin = await wd.startTwin();
    const icon = await wd.trayIcon();
    assert.ok(icon.y >= 768, `the icon lies below the monitor: ${JSON.stringify(icon)}`);
    assert.deepEqual(await twin.value("tray"), { tooltip: "Zestrel – čaká na mobil" });

    assert.equal((await pairing(twin)).visible, false);
    await twin.request("tray_event", { event: "left" });
    await waitFor("the pairing window shown and in the foreground", async () => {
      const p = await pairing(twin);
      return p.visible && !p.minimised && p.foreground;
    });

    // The overlay page reports a paired phone: the red look's tooltip.
    assert.deepEqual(await twin.invoke("set_status", { status: "paired", multi: false }), { ok: true, value: null });
    assert.deepEqual(await twin.value("tray"), { tooltip: "Zestrel – mobil pripojený" });
    await waitFor("the pairing window minimised", async () => (await pairing(twin)).minimised);

    // The menu opens on a context-menu request; its last item is "Ukončiť".
    await twin.request("tray_event", { event: "context", x: icon.x, y: icon.y });
    const menu = await waitFor("the tray menu on screen", () => {
      const tree = wd.x("xwininfo", ["-root", "-children"]);
      for (const m of tree.matchAll(/^\s+(0x[0-9a-f]+) .*\("zestrel_twin\.exe"/gm)) {
        const info = wd.desktop.info(Number(m[1]));
        if (info.mapped && info.width < 400 && info.height < 400) return info;
      }
      return null;
    });
    wd.x("xdotool", ["mousemove", String(menu.x + Math.floor(menu.width / 2)), String(menu.y + menu.height - 8)]);
    await sleep(300);
    wd.x("xdotool", ["click", "1"]);
    const end = await Promise.race([twin.exited, sleep(30_000).then(() => null)]);
    assert.deepEqual(end, { code: 0, signal: null });
  });
});

test("a second launch ends with 0 and brings the running copy's pairing window forward", async () => {
  await withWine({}, async (wd) => {
    const twin = await wd.startTwin();
    await wd.trayIcon();
    assert.equal((await pairing(twin)).visible, false);
    const second = spawnSync("wine", [TWIN, "--some", "argument"], { env: wd.env, encoding: "utf8", timeout: 120_000 });
    assert.equal(second.status, 0, second.stderr);
    assert.doesNotMatch(second.stdout, /ready/, "the second copy never started");
    await waitFor("the pairing window shown and in the foreground", async () => {
      const p = await pairing(twin);
      return p.visible && p.foreground;
    });
    // One tray icon only.
    const panels = wd.x("xdotool", ["search", "--class", "trayer"]).trim().split(/\s+/);
    const icons = panels.flatMap((p) => wd.x("xwininfo", ["-tree", "-id", p]).match(/\("explorer\.exe"/g) ?? []);
    assert.equal(icons.length, 1);
  });
});
