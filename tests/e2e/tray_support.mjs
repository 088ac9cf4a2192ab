// The system tray for end-to-end tests: trayer as the XEmbed tray host, and the program's icon in it.
import { waitFor } from "./harness.mjs";

/** Starts trayer at the top right and waits until it owns the tray selection. */
export async function startTray(desktop) {
  desktop.spawnQuiet("trayer", [
    "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
    "--SetDockType", "true", "--transparent", "false", "--tint", "0xffffff", "--expand", "false",
  ]);
  await waitFor("the tray host", () => /window id/.test(desktop.x("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"])) &&
    desktop.x("xdotool", ["search", "--class", "trayer"]).trim() !== "");
}

/** The embedded tray icon's window (named after its tooltip), once it is mapped inside the tray. */
export async function trayIcon(desktop, tooltip) {
  return waitFor(`the tray icon "${tooltip}"`, () => {
    for (const id of desktop.windowsTitled(tooltip)) {
      const i = desktop.info(id);
      if (i.mapped && i.width <= 64 && i.height <= 64) return { id, ...i };
    }
    return null;
  });
}

/** Colour counts of the icon as a person sees it (composited screen). */
export function iconPixels(desktop, icon) {
  const text = desktop.x("import", ["-window", "root", "-crop", `${icon.width}x${icon.height}+${icon.x}+${icon.y}`, "-depth", "8", "txt:-"]);
  const pixels = [];
  for (const m of text.matchAll(/:\s*\((\d+),(\d+),(\d+)/g)) pixels.push([Number(m[1]), Number(m[2]), Number(m[3])]);
  return pixels;
}

/** How many pixels lie within 12 of the colour on every channel. */
export const near = (pixels, [r, g, b]) =>
  pixels.filter(([pr, pg, pb]) => Math.abs(pr - r) <= 12 && Math.abs(pg - g) <= 12 && Math.abs(pb - b) <= 12).length;

export const GREY = [160, 160, 170];
export const RED = [255, 59, 48];
export const ORANGE = [255, 159, 10];

/** Clicks the tray icon with a mouse button. */
export function clickIcon(desktop, icon, button) {
  const x = icon.x + Math.floor(icon.width / 2);
  const y = icon.y + Math.floor(icon.height / 2);
  desktop.x("xdotool", ["mousemove", String(x), String(y), "click", String(button)]);
}

/** Mapped popup menus (override-redirect windows of GTK's menu type). */
export function openMenus(desktop) {
  const tree = desktop.x("xwininfo", ["-root", "-children"]);
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)]
    .map((m) => Number(m[1]))
    .filter((id) => /_NET_WM_WINDOW_TYPE_(POPUP_MENU|DROPDOWN_MENU|MENU)/.test(desktop.prop(id, "_NET_WM_WINDOW_TYPE")) && desktop.info(id).mapped);
}

/** GLib's, GDK's and GTK's complaints about a wrong call ("Gdk-CRITICAL **: ..."), one a line. */
export const criticals = (stderr) => stderr.split("\n").filter((line) => /\b(Gdk|Gtk|GLib(-\w+)?)-CRITICAL\b/.test(line));
