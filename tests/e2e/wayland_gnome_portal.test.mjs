// The Wayland backend on mutter with GNOME's desktop portal (xdg-desktop-portal with its GNOME
// backend, as a GNOME session has them): mutter offers no protocol for slide keys, so the program
// asks the RemoteDesktop portal for a keyboard at start. The portal's own dialog then waits for the
// user, whom a headless run cannot play: the test sees the question pending at the portal, the
// pairing window explaining it, and the slide keys still off (the tray's line, the command's reason).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import test from "node:test";

import { waitFor } from "./harness.mjs";
import { invokeFrom, missing, withWaylandDesktop } from "./wayland_support.mjs";

const PORTAL = "/usr/libexec/xdg-desktop-portal";
const skip = missing("mutter", "Xwayland", "gdbus", "dbus-update-activation-environment") ??
  (existsSync(PORTAL) && existsSync("/usr/libexec/xdg-desktop-portal-gnome") ? undefined : "not installed: xdg-desktop-portal-gnome");

const ASKING = "Aby mohol mobil prepínať snímky, systém sa teraz opýta, či Zestrel smie ovládať klávesnicu.";

// The portal's objects under a path (its sessions, its open requests), by their node names.
function portalNodes(env, path) {
  const r = spawnSync("gdbus", ["introspect", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path", path, "--recurse", "--only-properties"],
    { env, encoding: "utf8", timeout: 20_000 });
  return [...(r.stdout ?? "").matchAll(/^\s*node (\S+)/gm)].map((m) => m[1]);
}

test("on mutter with GNOME's portal the program asks for the slide keys at start, and explains the question in the pairing window", { skip }, async () => {
  await withWaylandDesktop(async (desktop) => {
    await desktop.startMutter({ width: 1280, height: 800 });
    // The portals the bus starts on demand see the compositor, as in a GNOME session.
    desktop.env.XDG_CURRENT_DESKTOP = "GNOME";
    const update = spawnSync("dbus-update-activation-environment", ["WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR", "DISPLAY", "XAUTHORITY"],
      { env: desktop.env, encoding: "utf8" });
    assert.equal(update.status, 0, update.stderr);
    // The portal, started on demand, offers RemoteDesktop through its GNOME backend (version 1 in
    // Debian 12: no kept answers, the question comes at every start).
    const version = await waitFor("the RemoteDesktop portal", () => {
      const r = spawnSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path", "/org/freedesktop/portal/desktop",
        "--method", "org.freedesktop.DBus.Properties.Get", "org.freedesktop.portal.RemoteDesktop", "version"], { env: desktop.env, encoding: "utf8", timeout: 30_000 });
      return r.status === 0 ? r.stdout : null;
    }, 90_000, 1000);
    assert.match(version, /uint32 \d+/);

    const app = desktop.startZestrel({ probe: true });
    await app.pagesLoaded();

    // The question is open at the portal: our session exists and one request (Start) still waits
    // for the dialog's answer.
    const ours = await waitFor("the portal's dialog waiting for the user", () => {
      const sessions = portalNodes(desktop.env, "/org/freedesktop/portal/desktop/session");
      const requests = portalNodes(desktop.env, "/org/freedesktop/portal/desktop/request");
      return sessions.some((n) => n.includes("zestrel")) && requests.some((n) => n.includes("zestrel")) ? { sessions, requests } : null;
    }, 60_000, 500);
    assert.ok(ours);

    // The pairing window is shown for the question and explains what the dialog asks.
    await waitFor("the pairing window shown", async () => (await app.request("visible", { label: "pairing" })).value === true);
    const notice = await waitFor("the explanation in the pairing window", async () => {
      const t = await app.evaluate("pairing", "const e = document.getElementById('slide-keys'); return e.hidden ? null : e.textContent;");
      return t || null;
    });
    assert.ok(notice.startsWith(ASKING), notice);

    // Until the user allows it, the slide keys stay off and say why.
    assert.deepEqual((await app.request("limits")).value, { no_slide_keys: true, no_keyboard_watch: true });
    const sent = await invokeFrom(app, "overlay", "send_slide", { dir: "next" });
    assert.equal(sent.ok, false);
    assert.match(sent.error, /still asking/);
    assert.ok(app.running, app.stderr);
  });
});
