// Keys of the Windows program under Wine: a phone slide is exactly one Right press and release in
// the focused Wine window, which the program's own hook sees as injected and ignores; a key typed
// from X into a Wine window reaches the hook as a physical key and the overlay page's event.
import assert from "node:assert/strict";
import test from "node:test";

import { VK_RIGHT, sleep, waitFor, withWine } from "./wine_harness.mjs";

const SLIDE_CHANGED = "zestrel://slide-changed";
const slideEvents = async (twin) =>
  (await twin.value("events", { label: "overlay" })).filter((e) => e.event === SLIDE_CHANGED);

test("send_slide taps Right once, the hook ignores it; a typed Right clears the ink; unknown directions fail", async () => {
  await withWine({}, async (wd) => {
    const catcher = await wd.helper("catcher", 100, 100, 500, 400);
    const twin = await wd.startTwin();
    await wd.activate(catcher);

    let from = catcher.lines.length;
    assert.deepEqual(await twin.invoke("send_slide", { dir: "next" }), { ok: true, value: null });
    await catcher.line(/^key up 0x27 ext$/, { from });
    await sleep(500);
    assert.deepEqual(catcher.lines.slice(from).filter((l) => l.startsWith("key")), ["key down 0x27 ext", "key up 0x27 ext"]);
    const injected = await waitFor("the hook to see both", async () => {
      const keys = (await twin.value("keys")).filter((k) => k.key === VK_RIGHT);
      return keys.length === 2 && keys;
    });
    assert.deepEqual(injected, [
      { key: VK_RIGHT, down: true, injected: true },
      { key: VK_RIGHT, down: false, injected: true },
    ]);
    assert.deepEqual(await slideEvents(twin), [], "an injected key is no keyboard slide change");

    // Left for "prev"; anything else fails with the value as received and presses nothing.
    from = catcher.lines.length;
    assert.deepEqual(await twin.invoke("send_slide", { dir: "prev" }), { ok: true, value: null });
    await catcher.line(/^key up 0x25 ext$/, { from });
    for (const dir of ["Next", "next ", "up", ""])
      assert.deepEqual(await twin.invoke("send_slide", { dir }), { ok: false, error: `unknown direction ${dir}` });
    await sleep(500);
    assert.deepEqual(catcher.lines.slice(from).filter((l) => l.startsWith("key")), ["key down 0x25 ext", "key up 0x25 ext"]);

    // A person's key, typed through X into the focused Wine window.
    const before = (await twin.value("keys")).length;
    wd.x("xdotool", ["key", "Right"]);
    const typed = await waitFor("the hook to see the typed key", async () =>
      (await twin.value("keys")).slice(before).find((k) => k.key === VK_RIGHT && k.down));
    assert.equal(typed.injected, false);
    await waitFor("the overlay page's slide-changed", async () => (await slideEvents(twin)).length === 1);
    await sleep(300);
    assert.deepEqual(await slideEvents(twin), [{ event: SLIDE_CHANGED, payload: null }]);
    assert.deepEqual((await twin.value("events", { label: "pairing" })).filter((e) => e.event === SLIDE_CHANGED), [],
      "the event goes to the overlay page only");

    // Escape is no slide key.
    wd.x("xdotool", ["key", "Escape"]);
    await sleep(800);
    assert.equal((await slideEvents(twin)).length, 1);
  });
});

test("press_action taps each action's key once, Shift around F5 for start_here; the hook ignores them all", async () => {
  await withWine({}, async (wd) => {
    const catcher = await wd.helper("catcher", 100, 100, 500, 400);
    const twin = await wd.startTwin();
    await wd.activate(catcher);
    assert.deepEqual(await twin.invoke("get_tools", {}), {
      ok: true, value: { slide: true, act: ["black", "white", "start", "start_here", "end"] },
    });

    // The key records the focused program gets for each action, in order, each pressed and released.
    const table = [
      ["black", ["key down 0x42", "key up 0x42"]],
      ["white", ["key down 0x57", "key up 0x57"]],
      ["start", ["key down 0x74", "key up 0x74"]],
      ["start_here", ["key down 0x10", "key down 0x74", "key up 0x74", "key up 0x10"]],
      ["end", ["key down 0x1B", "key up 0x1B"]],
    ];
    const keysBefore = (await twin.value("keys")).length;
    for (const [action, records] of table) {
      const from = catcher.lines.length;
      assert.deepEqual(await twin.invoke("press_action", { action }), { ok: true, value: null });
      await catcher.line(new RegExp(`^${records.at(-1)}$`), { from });
      await sleep(300);
      assert.deepEqual(catcher.lines.slice(from).filter((l) => l.startsWith("key")), records, action);
    }
    // Unknown names fail with the value as received and press nothing.
    const from = catcher.lines.length;
    for (const action of ["Black", "b", "start-here", ""])
      assert.deepEqual(await twin.invoke("press_action", { action }), { ok: false, error: `unknown action ${action}` });
    await sleep(500);
    assert.deepEqual(catcher.lines.slice(from).filter((l) => l.startsWith("key")), []);

    // The hook saw every one of those keys as injected, and none was a keyboard slide change.
    const seen = await waitFor("the hook to see all 12 records", async () => {
      const keys = (await twin.value("keys")).slice(keysBefore);
      return keys.length >= 12 && keys;
    });
    assert.equal(seen.length, 12);
    assert.ok(seen.every((k) => k.injected), JSON.stringify(seen));
    assert.deepEqual(await slideEvents(twin), []);
  });
});
