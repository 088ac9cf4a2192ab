// Displays of the Windows program under Wine: two monitors (RandR monitors that Wine reads as
// Xinerama heads); a stand-in slideshow window covering the second moves the overlay there and
// tells the overlay page.
import assert from "node:assert/strict";
import test from "node:test";

import { waitFor, withWine } from "./wine_harness.mjs";

test("two monitors: a full-screen window on the second moves the overlay there and the page is told", async () => {
  const monitors = [["left", 0, 0, 1024, 768], ["right", 1024, 0, 800, 600]];
  await withWine({ width: 1824, height: 800, monitors }, async (wd) => {
    const twin = await wd.startTwin();
    const overlay = () => twin.value("window", { label: "overlay" });
    assert.deepEqual((await overlay()).rect, [0, 0, 1024, 768], "on the primary monitor");
    // The display watcher's first pass learns the layout and tells the page nothing.
    const state = await waitFor("the watcher's first pass", async () => {
      const d = await twin.value("display");
      return d.layout.length ? d : null;
    });
    assert.deepEqual(state, { layout: [[0, 0, 1024, 768], [1024, 0, 800, 600]], current: 0 });

    await wd.helper("slideshow", "screenClass", 1024, 0, 800, 600);
    await waitFor("the overlay on the second monitor", async () => {
      const r = (await overlay()).rect;
      return r[0] === 1024 && r[1] === 0 && r[2] === 800 && r[3] === 600;
    }, 20_000);
    const events = await waitFor("display-changed", async () => {
      const list = (await twin.value("events", { label: "overlay" })).filter((e) => e.event === "zestrel://display-changed");
      return list.length ? list : null;
    });
    assert.deepEqual(events, [{ event: "zestrel://display-changed", payload: null }]);
    assert.equal((await overlay()).foreground, false);
  });
});

test("a maximised window on a monitor without a taskbar is not taken for a slideshow", async () => {
  const monitors = [["left", 0, 0, 1024, 768], ["right", 1024, 0, 800, 600]];
  await withWine({ width: 1824, height: 800, monitors }, async (wd) => {
    const twin = await wd.startTwin();
    const overlay = () => twin.value("window", { label: "overlay" });
    await waitFor("the watcher's first pass", async () => (await twin.value("display")).layout.length > 0);

    const doc = await wd.helper("maximised", 1024, 0, 800, 600);
    const [l, t, r, b, zoomed] = doc.lines.find((line) => line.startsWith("rect ")).match(/-?\d+/g).map(Number);
    // As on Windows: maximised, and its rectangle covers the whole second monitor.
    assert.equal(zoomed, 1);
    assert.ok(l <= 1024 + 2 && t <= 2 && r >= 1824 - 2 && b >= 600 - 2, `covers the monitor: ${[l, t, r, b]}`);
    await new Promise((resolve) => setTimeout(resolve, 2500));  // five passes of the watcher
    assert.deepEqual((await overlay()).rect, [0, 0, 1024, 768], "still on the primary monitor");

    // The same place taken by a slideshow does move it: the watcher was looking.
    await wd.helper("slideshow", "screenClass", 1024, 0, 800, 600);
    await waitFor("the overlay on the second monitor", async () => (await overlay()).rect[0] === 1024, 20_000);
  });
});
