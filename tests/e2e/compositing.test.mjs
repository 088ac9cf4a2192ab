// The overlay on a screen without a compositing manager: a transparent window there shows black
// over the slides, so the program keeps it unmapped, says why in the tray and the pairing window,
// and shows it as soon as a compositing manager starts (and hides it again when that one stops).
import assert from "node:assert/strict";
import test from "node:test";

import { waitFor, withDesktop } from "./harness.mjs";
import { criticals, startTray } from "./tray_support.mjs";

const NOTICE =
  "Laser a kresba sa nezobrazia: kreslenie cez slajdy potrebuje kompozitného správcu okien (napríklad picom alebo xcompmgr). Keď ho zapneš, zobrazia sa samy.";
const TRAY_LINE = "Kreslenie cez slajdy potrebuje kompozitného správcu okien";

// An ordinary window of another program (xmessage: white), standing for the slides.
async function slides(desktop) {
  desktop.spawnQuiet("xmessage", ["-title", "Slides", "-geometry", "600x400+100+100", "Slides"]);
  return waitFor("the slides window", () => desktop.windowsTitled("Slides").find((id) => desktop.info(id).mapped));
}

// How the overlay's page is drawn: its rendering self-check reads the window's own pixels, so it
// can only run while the window is on screen.
async function rendering(app) {
  const r = await app.request("rendering", { label: "overlay" });
  assert.ok(r.ok, r.error);
  return r.value;
}

const notice = (app) =>
  app.evaluate("pairing", "const el = document.getElementById('compositor'); return el.hidden ? null : el.textContent");

// The tray icon's window is named after its tooltip: does that name carry the compositor line?
function trayTellsCompositor(desktop) {
  return desktop
    .x("xdotool", ["search", "--name", TRAY_LINE])
    .split(/\s+/)
    .filter(Boolean)
    .some((id) => desktop.info(Number(id)).mapped);
}

test("without a compositing manager the overlay stays unmapped and both the tray and the pairing window say why; it follows the compositing manager", async () => {
  await withDesktop({ width: 1280, height: 800, compositor: false }, async (desktop) => {
    assert.equal(desktop.compositing(), false);
    await startTray(desktop);
    const presentation = await slides(desktop);
    const spot = [300, 300];
    const before = desktop.pixel(...spot);
    assert.notDeepEqual(before, [0, 0, 0]);

    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    const { overlay } = await app.windows();
    await waitFor("the pairing page's notice", async () => (await notice(app)) === NOTICE);
    await waitFor("the tray's tooltip line", () => trayTellsCompositor(desktop));
    assert.match(app.stderr, /no compositing manager runs on this screen/);
    // Some time after start the overlay is still not on screen, and the slides are not covered.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(desktop.info(overlay).mapped, false);
    assert.deepEqual(desktop.pixel(...spot), before);
    assert.equal(desktop.activeWindow(), presentation);
    // The overlay's page, which holds the relay session, keeps running while its window is unmapped.
    const timers = await app.evaluate("overlay", "const t0 = performance.now(); await new Promise((r) => setTimeout(r, 200)); return performance.now() - t0");
    assert.ok(timers < 3000, `a 200 ms timer in the hidden overlay page took ${timers} ms`);
    // The page has loaded, but the self-check waits for the window to be shown.
    assert.deepEqual(await rendering(app), { setting: "auto", path: "direct", decided: false, check: null });

    // A compositing manager starts: the overlay appears (transparent: the slides still show), the
    // notices go.
    await desktop.startCompositor();
    await waitFor("the overlay to be mapped", () => desktop.info(overlay).mapped);
    await waitFor("the overlay to cover the screen", () => {
      const i = desktop.info(overlay);
      return i.x === 0 && i.y === 0 && i.width === 1280 && i.height === 800;
    });
    await waitFor("the pairing page's notice to go", async () => (await notice(app)) === null);
    await waitFor("the tray's tooltip line to go", () => !trayTellsCompositor(desktop));
    await waitFor("the slides to show through the overlay", () => {
      const p = desktop.pixel(...spot);
      return p && p.every((c, i) => Math.abs(c - before[i]) <= 8);
    });
    assert.equal(desktop.activeWindow(), presentation);
    // The self-check ran on the window now shown: it saw its test patch there.
    const decided = await waitFor("the rendering decision", async () => {
      const v = await rendering(app);
      return v.decided ? v : null;
    });
    assert.equal(decided.check?.drawn, true, JSON.stringify(decided));
    assert.equal(decided.path, decided.check.cleared ? "direct" : "composited");

    // It stops: the overlay is unmapped at once, and the notices are back.
    await desktop.stopCompositor();
    await waitFor("the overlay to be unmapped", () => !desktop.info(overlay).mapped);
    await waitFor("the pairing page's notice again", async () => (await notice(app)) === NOTICE);
    await waitFor("the tray's tooltip line again", () => trayTellsCompositor(desktop));
    assert.deepEqual(desktop.pixel(...spot), before);
    assert.ok(app.running, app.stderr);
    assert.deepEqual(criticals(app.stderr), []);
  });
});

test("with a compositing manager from the start nothing changes: the overlay is mapped and no notice shows", async () => {
  await withDesktop({ width: 1280, height: 800 }, async (desktop) => {
    assert.equal(desktop.compositing(), true);
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    const { overlay } = await app.windows();
    await waitFor("the overlay to be mapped", () => desktop.info(overlay).mapped);
    // The page asked the host once it listened; the answer keeps the notice hidden.
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await notice(app), null);
    assert.doesNotMatch(app.stderr, /compositing manager/);
  });
});
