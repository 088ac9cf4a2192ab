// The whole product on sway, headless: a real LibreOffice Impress slideshow full screen on its
// native Wayland toolkit, the real relay, a phone played by Chromium, and the program on the
// Wayland backend. The overlay is a layer surface above the full-screen slideshow, clicks pass
// through it, the slideshow keeps the focus, the phone's "next" changes the slide through the
// virtual keyboard and the ink goes with it; the tray is a StatusNotifierItem with the same menu.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import test from "node:test";

import { waitFor } from "./harness.mjs";
import { Phones, RECORD, currentView, redPixels, relayPort, startRelay } from "./product_support.mjs";
import { missing, withWaylandDesktop } from "./wayland_support.mjs";

const F5 = 0x74;

const SHOTS = process.env.ZESTREL_SHOTS;
const POINTER = process.env.WAYLAND_POINTER;
const skip = relayPort().reason ?? missing("sway", "swaymsg", "swaybar", "grim", "soffice", "setpriv", "gdbus");

// The test's pointer (a virtual pointer: the headless seat has no device).
async function startPointer(desktop) {
  const child = spawn(POINTER, [], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
  desktop.children.push(child);
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (l) => lines.push(l));
  await waitFor("the virtual pointer", () => lines.includes("ready"));
  return {
    async click(x, y) {
      const before = lines.filter((l) => l === "done").length;
      child.stdin.write(`click ${x} ${y} ${desktop.width} ${desktop.height}\n`);
      await waitFor("the click", () => lines.filter((l) => l === "done").length > before);
    },
  };
}

// What the session bus's StatusNotifierWatcher (swaybar's tray) knows of our icon.
function gdbus(env, args) {
  const r = spawnSync("gdbus", ["call", "--session", ...args], { env, encoding: "utf8", timeout: 20_000 });
  return r.status === 0 ? r.stdout : "";
}

function trayItem(env) {
  const items = gdbus(env, ["--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
    "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"]);
  const m = items.match(/'([^'/]+)(\/[^']*)'/);
  if (!m) return null;
  const [, service, path] = m;
  const prop = (name) => gdbus(env, ["--dest", service, "--object-path", path, "--method",
    "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name]);
  const menuPath = (prop("Menu").match(/objectpath '([^']+)'/) ?? [])[1];
  const layout = menuPath
    ? gdbus(env, ["--dest", service, "--object-path", menuPath, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"])
    : "";
  return { service, menuPath, title: prop("Title"), iconName: prop("IconName"), layout };
}

// Chooses the menu item labelled `label` as the tray host does, through the menu's D-Bus interface.
function chooseTrayItem(env, label) {
  const item = trayItem(env);
  const id = (item?.layout.match(new RegExp(`\\((\\d+), \\{[^{}]*'label': <'${label}'>`)) ?? [])[1];
  assert.ok(id, `no menu item "${label}": ${item?.layout}`);
  gdbus(env, ["--dest", item.service, "--object-path", item.menuPath, "--method", "com.canonical.dbusmenu.Event", "--", id, "clicked", "<0>", "0"]);
}

const isSlideshow = (w) => w && w.app_id === "libreoffice-impress" && w.fullscreen_mode === 1;
const slideChanges = "return window.__seen.filter((n) => n === 'zestrel://slide-changed').length;";

test("on sway the overlay is above a full-screen Impress slideshow, click-through and unfocused, and the phone changes its slides", { skip }, async () => {
  await withWaylandDesktop(async (desktop) => {
    const shot = (name) => SHOTS && desktop.screenshot(join(SHOTS, `sway-${name}.png`));
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    await desktop.startSway({ width: 1280, height: 800 });
    await startRelay(desktop);
    const pointer = await startPointer(desktop);
    // swaybar's tray: the StatusNotifierWatcher and host on the test's session bus.
    desktop.spawnQuiet("swaybar", ["-s", desktop.env.SWAYSOCK, "-b", "zestrel-bar"]);
    await waitFor("the tray watcher", () => gdbus(desktop.env, ["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"]).includes("true"));
    await desktop.startImpress();
    await waitFor("the slideshow focused and full screen", () => isSlideshow(desktop.focused()));

    const app = desktop.startZestrel({ probe: true });
    const phones = await new Phones().launch();
    try {
      await app.pagesLoaded();
      await app.evaluate("overlay", RECORD);

      // The overlay: a layer surface on the overlay layer (3), no keyboard (0), anchored to every
      // edge, over panels (-1).
      const surface = (await app.request("surface", { label: "overlay" })).value;
      assert.equal(surface.display, "wayland");
      assert.ok(surface.layer, "the overlay is a layer-shell surface");
      assert.equal(surface.layer.layer, 3);
      assert.equal(surface.layer.keyboard_mode, 0);
      assert.equal(surface.layer.exclusive_zone, -1);
      assert.deepEqual(surface.layer.anchors, [true, true, true, true]);
      // sway offers the virtual keyboard; there is no readable keyboard device here.
      assert.deepEqual((await app.request("limits")).value, { no_slide_keys: false, no_keyboard_watch: true });

      // The tray: a StatusNotifierItem with the waiting look's text, the note and the menu.
      const item = await waitFor("our icon at the tray watcher", () => {
        const i = trayItem(desktop.env);
        return i && /Zobrazi/.test(i.layout) ? i : null;
      });
      assert.match(item.title, /Zestrel \u2013 \u010dak\u00e1 na mobil/);
      assert.match(item.iconName, /zestrel-tray-/);
      for (const text of ["Zmena sn\u00edmky na kl\u00e1vesnici nezma\u017ee kresbu", "Zobrazi\u0165 QR", "Odpoji\u0165 mobil",
        "Obrazovka", "Automaticky", "Monitor 1 (1280\u00d7800)", "Ukon\u010di\u0165"])
        assert.ok(item.layout.includes(text), `the tray menu has "${text}": ${item.layout}`);

      // The phone pairs; the pairing window opens under the full-screen slideshow, which keeps the focus.
      const view = await currentView(app);
      const phone = await phones.open(view.pairUrl);
      await waitFor("the phone connected", async () => (await phone.status()) === "Pripojen\u00e9");
      assert.ok(isSlideshow(desktop.focused()), JSON.stringify(desktop.focused()));
      assert.equal(desktop.slideShown(), 1);

      // Ink is drawn above the full-screen slideshow.
      const screenRed = () => redPixels(desktop.area(0, 0, 1280, 800)).length;
      // The gesture is timed (a tap within 0.8 s): on a loaded machine a try may come out as laser
      // only, so it is drawn again until a stroke is there.
      await waitFor("a stroke at the phone", async () => {
        if (/^Kresba: [1-9]/.test(await phone.ink())) return true;
        await phone.drawStroke([0.3, 0.3], [[0.05, 0.02], [0.1, 0.05], [0.15, 0.1], [0.2, 0.15]]);
        await new Promise((r) => setTimeout(r, 3000));
        return /^Kresba: [1-9]/.test(await phone.ink());
      }, 120_000);
      await waitFor("the ink above the slideshow", () => screenRed() >= 50);
      shot("01-ink");
      assert.ok(isSlideshow(desktop.focused()));

      // "Ďalej": the slideshow goes from slide 1 to 2 and the ink goes.
      await phone.tapButton("#next");
      await waitFor("slide 2 shown", () => desktop.slideShown() === 2, 60_000, 250);
      await waitFor("no stroke at the phone", async () => (await phone.ink()) === "Kresba: 0 \u010diar");
      await waitFor("the ink gone from the screen", () => screenRed() === 0);
      shot("02-next-slide");
      // The key was ours (a virtual keyboard): no keyboard slide change is reported for it.
      assert.equal(await app.evaluate("overlay", slideChanges), 0);

      // A click on the screen passes through the overlay to the slideshow (a click there advances it).
      await pointer.click(640, 400);
      await waitFor("slide 3 shown after the click", () => desktop.slideShown() === 3, 60_000, 250);
      assert.ok(isSlideshow(desktop.focused()), "the slideshow still has the focus");
      shot("03-clicked");

      // A second display: both outputs are listed by their names with their sizes, the tray offers
      // both, and moving the slideshow there takes the overlay along (sway tells the focused window).
      assert.deepEqual((await app.request("monitors")).value, [
        { name: "HEADLESS-1", x: 0, y: 0, width: 1280, height: 800, primary: true },
      ]);
      const layerMonitor = async () => (await app.request("surface", { label: "overlay" })).value.layer.monitor;
      assert.deepEqual(await layerMonitor(), { index: 0, width: 1280, height: 800 });
      assert.ok(desktop.swaymsg(["create_output"]));
      assert.ok(desktop.swaymsg(["output", "HEADLESS-2", "resolution", "1024x768", "position", "1280", "0"]));
      await waitFor("both outputs listed", async () => (await app.request("monitors")).value.length === 2);
      assert.deepEqual((await app.request("monitors")).value, [
        { name: "HEADLESS-1", x: 0, y: 0, width: 1280, height: 800, primary: true },
        { name: "HEADLESS-2", x: 1280, y: 0, width: 1024, height: 768, primary: false },
      ]);
      await waitFor("the second display in the tray's menu", () => (trayItem(desktop.env)?.layout ?? "").includes("Monitor 2 (1024\u00d7768)"));
      // (A new output may take the focus; the slideshow is found by what it is.)
      const show = await waitFor("the slideshow in sway's tree", () => desktop.findWindow(isSlideshow), 20_000, 250);
      desktop.swaymsg([`[con_id=${show.id}]`, "move", "container", "to", "output", "HEADLESS-2"]);
      desktop.swaymsg(["focus", "output", "HEADLESS-2"]);
      await waitFor("the slideshow focused on the second display", () => {
        const f = desktop.focused();
        return isSlideshow(f) && f.rect.x === 1280;
      });
      await waitFor("the overlay on the second display", async () => {
        const m = await layerMonitor();
        if (m.index === 1) return true;
        const f = desktop.focused();
        throw new Error(JSON.stringify({ overlay: m, focused: f && { app_id: f.app_id, fullscreen: f.fullscreen_mode, rect: f.rect } }));
      });
      assert.deepEqual(await layerMonitor(), { index: 1, width: 1024, height: 768 });
      shot("04-second-display");

      // The tray's menu reports a chosen item: "Odpojiť mobil" reaches the overlay page.
      chooseTrayItem(desktop.env, "Odpoji\u0165 mobil");
      await waitFor("the disconnect event", () => app.evaluate("overlay", "return window.__seen.includes('zestrel://disconnect-phone')"));
      assert.ok(app.running, app.stderr);
    } catch (err) {
      shot("failure");
      console.error(app.stderr.slice(-4000));
      throw err;
    } finally {
      await phones.close();
    }
  });
});

// Records the keys that reach a page's window, with whether Shift was held.
const RECORD_KEYS = `window.__keys = [];
  for (const type of ["keydown", "keyup"])
    addEventListener(type, (e) => __keys.push(type.slice(3) + " " + e.key + (e.shiftKey ? " shift" : "")));
  return true;`;

test("on sway a slide key with Shift arrives as one Shift-held key through the virtual keyboard", { skip: missing("sway", "swaymsg") }, async () => {
  await withWaylandDesktop(async (desktop) => {
    await desktop.startSway();
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    // Our pairing window, focused by sway, stands in for the presentation program.
    await app.request("host", { name: "show_pairing_window" });
    await waitFor("the pairing window focused", () => app.evaluate("pairing", "return document.hasFocus();"));
    await app.evaluate("pairing", RECORD_KEYS);

    assert.equal((await app.request("tap", { key: F5, shift: true })).ok, true);
    // (WebKitGTK reports a key's event with the modifiers as they were before it: Shift's own
    // release still says Shift; the plain F5 below shows it was let go.)
    const shifted = ["down Shift shift", "down F5 shift", "up F5 shift", "up Shift shift"];
    await waitFor("Shift+F5 in the focused window", async () => (await app.evaluate("pairing", "return __keys;")).length >= 4);
    assert.deepEqual(await app.evaluate("pairing", "return __keys;"), shifted);

    // Without Shift the key comes alone, and Shift is not left held.
    await app.evaluate("pairing", "__keys.length = 0; return true;");
    assert.equal((await app.request("tap", { key: F5, shift: false })).ok, true);
    await waitFor("F5 in the focused window", async () => (await app.evaluate("pairing", "return __keys;")).length >= 2);
    assert.deepEqual(await app.evaluate("pairing", "return __keys;"), ["down F5", "up F5"]);
    assert.ok(app.running, app.stderr);
  });
});

test("on a sway output at 200 % the displays list the native size and the overlay draws at the output's scale", { skip: missing("sway", "swaymsg") }, async () => {
  await withWaylandDesktop(async (desktop) => {
    // 2560×1600 physical pixels, 1280×800 in the layout.
    await desktop.startSway({ width: 2560, height: 1600, scale: 2 });
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    assert.deepEqual((await app.request("monitors")).value, [
      { name: "HEADLESS-1", x: 0, y: 0, width: 2560, height: 1600, primary: true },
    ]);
    const surface = (await app.request("surface", { label: "overlay" })).value;
    assert.deepEqual(surface.layer.monitor, { index: 0, width: 1280, height: 800 });
    assert.equal(surface.scale, 2);
    // The overlay page covers the output in its logical size and draws two pixels for one.
    await waitFor("the overlay page at the output's scale", async () => {
      const v = await app.evaluate("overlay", "return [devicePixelRatio, innerWidth, innerHeight];");
      if (v[0] === 2 && v[1] === 1280 && v[2] === 800) return true;
      throw new Error(JSON.stringify(v));
    });

    // A second output at 100 % beside it: each keeps its own scale, placed in the layout.
    assert.ok(desktop.swaymsg(["create_output"]));
    assert.ok(desktop.swaymsg(["output", "HEADLESS-2", "resolution", "1024x768", "position", "1280", "0", "scale", "1"]));
    await waitFor("both outputs listed", async () => (await app.request("monitors")).value.length === 2);
    assert.deepEqual((await app.request("monitors")).value[1], { name: "HEADLESS-2", x: 1280, y: 0, width: 1024, height: 768, primary: false });
    assert.ok(app.running, app.stderr);
  });
});
