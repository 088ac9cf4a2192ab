// The Wayland backend on mutter (GNOME), headless with Xwayland: mutter has no layer-shell, so the
// overlay is an X11 window on mutter's Xwayland, kept above, out of the taskbar and click-through,
// while the pairing window is native. mutter offers no protocol for slide keys to a program; without
// a desktop portal on the session bus (wayland_gnome_portal.test.mjs has one) the backend says so
// and a slide command fails with the reason.
import assert from "node:assert/strict";
import test from "node:test";

import { waitFor } from "./harness.mjs";
import { invokeFrom, missing, withWaylandDesktop } from "./wayland_support.mjs";

const skip = missing("mutter", "Xwayland", "xprop", "xdotool", "xwininfo", "dbus-daemon");

test("on mutter the overlay is an Xwayland window kept above, and slide keys are reported unavailable", { skip }, async () => {
  await withWaylandDesktop(async (desktop) => {
    await desktop.startMutter({ width: 1280, height: 800 });
    const app = desktop.startZestrel({ probe: true, env: { DBUS_SESSION_BUS_ADDRESS: await desktop.bareSessionBus() } });
    await app.pagesLoaded();
    assert.deepEqual((await app.request("surface", { label: "overlay" })).value, { display: "x11", layer: null, scale: 1 });
    assert.deepEqual((await app.request("surface", { label: "pairing" })).value, { display: "wayland", layer: null, scale: 1 });
    assert.deepEqual((await app.request("limits")).value, { no_slide_keys: true, no_keyboard_watch: true });
    const monitors = (await app.request("monitors")).value;
    assert.equal(monitors.length, 1);
    assert.match(monitors[0].name, /^(?!output-)\S+$/);
    assert.deepEqual({ ...monitors[0], name: "" }, { name: "", x: 0, y: 0, width: 1280, height: 800, primary: true });

    // On the X side: mapped over the whole monitor, unmanaged (override-redirect: mutter stacks such
    // windows above every other, full-screen ones included), out of the taskbar and pager.
    const overlay = await waitFor("the overlay on Xwayland", () => desktop.windowsTitled("Zestrel overlay")[0]);
    await waitFor("the overlay mapped over the monitor", () => {
      const i = desktop.info(overlay);
      return i.mapped && i.x === 0 && i.y === 0 && i.width === 1280 && i.height === 800;
    });
    assert.match(desktop.x("xwininfo", ["-id", String(overlay), "-all"]), /Override Redirect State: yes/);
    const state = desktop.prop(overlay, "_NET_WM_STATE");
    for (const flag of ["_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"])
      assert.ok(state.includes(flag), `${flag} in ${state}`);

    const sent = await invokeFrom(app, "overlay", "send_slide", { dir: "next" });
    assert.equal(sent.ok, false);
    assert.match(sent.error, /no way to send keys/);
    assert.ok(app.running, app.stderr);
  });
});
