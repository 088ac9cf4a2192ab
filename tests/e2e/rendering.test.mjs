// How the overlay's page is drawn: the program checks direct (non-composited) drawing on the real
// window at start and keeps it only where a cleared patch really goes away; ZESTREL_RENDERING
// forces either path. Whatever path is taken, what the page clears leaves the screen.
import assert from "node:assert/strict";
import test from "node:test";

import { waitFor, withDesktop } from "./harness.mjs";

async function rendering(app) {
  const r = await app.request("rendering", { label: "overlay" });
  assert.ok(r.ok, r.error);
  return r.value;
}

// An opaque square drawn by the overlay page, then removed: the screen must show it, then show
// what lay below again.
async function drawAndClear(desktop, app, [x, y]) {
  const below = desktop.pixel(x + 10, y + 10);
  await app.evaluate(
    "overlay",
    `const d = document.createElement('div'); d.id = 'square';
     d.style.cssText = 'position:fixed;left:${x}px;top:${y}px;width:40px;height:40px;background:rgb(0,0,255)';
     document.body.appendChild(d); return true;`,
  );
  await waitFor("the square on the screen", () => desktop.pixel(x + 10, y + 10)?.join() === "0,0,255");
  await app.evaluate("overlay", "document.getElementById('square').remove(); return true;");
  await waitFor(`the screen under the square as before (${below})`, () => desktop.pixel(x + 10, y + 10)?.join() === below.join(), 10_000);
}

test("on the program's own choice the overlay's path follows the self-check, and the picture clears", async () => {
  await withDesktop({ width: 1280, height: 800 }, async (desktop) => {
    const corner = desktop.pixel(3, 3);
    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();
    const r = await waitFor("the rendering decision", async () => {
      const v = await rendering(app);
      return v.decided ? v : null;
    }, 60_000);
    assert.equal(r.setting, "auto");
    assert.ok(r.check, "the self-check ran");
    // The patch is seen on the window; on a WebKitGTK that keeps old pixels it does not go away and
    // the overlay is composited, elsewhere it goes away and the overlay is drawn directly.
    assert.equal(r.check.drawn, true);
    assert.equal(r.path, r.check.cleared ? "direct" : "composited");
    // The test patch left nothing in the corner, and the chosen path clears what the page clears.
    await waitFor("the corner as before", () => desktop.pixel(3, 3)?.join() === corner.join(), 10_000);
    await drawAndClear(desktop, app, [300, 200]);
    await drawAndClear(desktop, app, [320, 210]);
  });
});

test("ZESTREL_RENDERING forces either path without a check", async () => {
  for (const path of ["direct", "composited"]) {
    await withDesktop({ width: 800, height: 600 }, async (desktop) => {
      const app = desktop.startZestrel({ probe: true, env: { ZESTREL_RENDERING: path } });
      await app.pagesLoaded();
      assert.deepEqual(await rendering(app), { setting: path, path, decided: true, check: null });
      if (path === "composited") await drawAndClear(desktop, app, [100, 100]);
    });
  }
});
