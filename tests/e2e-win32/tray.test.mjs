// The Windows program's tray icon and single instance under Wine: the icon sits in trayer with the
// waiting look, a left click shows the pairing window, the menu's "Ukončiť" ends the program with
// exit code 0 and takes the icon off the panel; a taskbar that is not ready at start-up gets the
// icon when it announces itself; a second launch ends at once and shows the first one's pairing
// window.
//
// Under Wine 8 a click on an icon that trayer embeds reaches no program (neither ours nor Wine's
// event path delivers it), so the clicks are the messages the taskbar sends, posted to the tray's
// window by the twin; the menu they open is Wine's real popup menu, driven from X.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import test from "node:test";

import { TWIN, sleep, waitFor, withWine } from "./wine_harness.mjs";

const pairing = (twin) => twin.value("window", { label: "pairing" });
// Our icons in trayer (Wine embeds one window of its explorer.exe per icon).
const iconsInTray = (wd) =>
  wd
    .x("xdotool", ["search", "--class", "trayer"])
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .flatMap((p) => wd.x("xwininfo", ["-tree", "-id", p]).match(/\("explorer\.exe"/g) ?? []).length;
// The overlay passes clicks on to Wine's windows only, and the tray icon sits in trayer (an X
// window): the tray lies outside the one monitor, below it, where Windows has its taskbar.
const LAYOUT = { width: 1280, height: 800, monitors: [["main", 0, 0, 1280, 768]] };

test("tray: icon in trayer, left click shows the pairing window, status changes the look, Ukončiť exits 0", async () => {
  await withWine(LAYOUT, async (wd) => {
    const twin = await wd.startTwin();
    const icon = await wd.trayIcon();
    assert.ok(icon.y >= 768, `the icon lies below the monitor: ${JSON.stringify(icon)}`);
    assert.deepEqual(await twin.value("tray"), { tooltip: "Zestrel – čaká na mobil", shown: true });

    assert.equal((await pairing(twin)).visible, false);
    await twin.request("tray_event", { event: "left" });
    await waitFor("the pairing window shown and in the foreground", async () => {
      const p = await pairing(twin);
      return p.visible && !p.minimised && p.foreground;
    });
    // The keyboard focus goes on into the pairing page, never into the overlay's.
    const pages = Object.fromEntries((await twin.value("pages")).map((p) => [p.label, p]));
    assert.ok(pages.pairing.focused > 0, JSON.stringify(pages));
    assert.equal(pages.overlay.focused, 0);

    // The overlay page reports a paired phone: the red look's tooltip.
    assert.deepEqual(await twin.invoke("set_status", { status: "paired", multi: false }), { ok: true, value: null });
    assert.deepEqual(await twin.value("tray"), { tooltip: "Zestrel – mobil pripojený", shown: true });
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
    // The program took its icon off before it ended (Windows would keep a stale one until the mouse
    // passes over it; Wine's panel drops it by itself, so the panel alone proves nothing).
    assert.ok(twin.lines.some((l) => l === '{"ok":true,"taskbar":"deleted"}'), twin.lines.join("\n"));
    await waitFor("the icon gone from the panel", () => iconsInTray(wd) === 0, 15_000);
  });
});

test("a taskbar not ready at start-up: the program starts, and shows its icon once the taskbar announces itself", async () => {
  await withWine(LAYOUT, async (wd) => {
    const twin = await wd.startTwin(["--taskbar-not-ready"]);
    // Started all the same: it answers, with its windows made and the icon waiting for the taskbar.
    assert.deepEqual(await twin.value("tray"), { tooltip: "Zestrel – čaká na mobil", shown: false });
    assert.equal((await twin.value("window", { label: "overlay" })).visible, true);
    await sleep(4000);  // past the first retry, which the taskbar refuses too
    assert.equal(iconsInTray(wd), 0);
    // A status change meanwhile is kept for the icon.
    assert.deepEqual(await twin.invoke("set_status", { status: "offline", multi: false }), { ok: true, value: null });

    await twin.request("taskbar_created");
    await wd.trayIcon();
    await waitFor("the taskbar holds the icon", async () => (await twin.value("tray")).shown);
    assert.deepEqual(await twin.value("tray"), { tooltip: "Zestrel – bez spojenia", shown: true });
    assert.equal(iconsInTray(wd), 1);

    // The orderly exit takes it off again.
    await twin.request("exit", { code: 0 });
    assert.deepEqual(await Promise.race([twin.exited, sleep(30_000).then(() => null)]), { code: 0, signal: null });
    assert.ok(twin.lines.some((l) => l === '{"ok":true,"taskbar":"deleted"}'), twin.lines.join("\n"));
    await waitFor("the icon gone from the panel", () => iconsInTray(wd) === 0, 15_000);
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
