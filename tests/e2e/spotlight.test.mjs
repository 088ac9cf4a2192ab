// The spotlight as a room of presenters meets it: the real program under Xvfb with a compositing
// manager, a light slide in a window below the overlay, the real relay, and two phones played by
// Chromium. With the spotlight on, the screen is darkened but for a clear circle at each phone's
// dot; a slide change takes the darkening away until the next touch; switching it off restores the
// plain overlay. Everything is judged from the composited screen.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import test from "node:test";

import { waitFor, withDesktop } from "./harness.mjs";
import { KEEP_SOCKETS, Phones, RECORD, areaPixels, currentView, relayPort, screenshot, startRelay } from "./product_support.mjs";

const SHOTS = process.env.ZESTREL_SHOTS;
const W = 1280;
const H = 800;
// r 0.15 of the shorter side: 120 px, its soft edge from 108 to 132 px.
const R = 0.15;
const RADIUS = R * Math.min(W, H);

const { reason } = relayPort();

/** A light, evenly grey slide in a window at the top-left corner, below the overlay. */
async function slide(desktop) {
  const file = join(desktop.tmp, "slide.png");
  const made = spawnSync("convert", ["-size", `${W}x${H}`, "xc:#e6e6e6", file]);
  assert.equal(made.status, 0, String(made.stderr));
  desktop.spawnQuiet("display", ["-geometry", "+0+0", file]);
  await waitFor("the slide window", () => desktop.x("xdotool", ["search", "--name", "slide"]).trim());
}

/** Brightness 0..255 (mean of red, green and blue) at each probe point of the composited screen. */
function brightness(desktop, points) {
  const xs = points.map(([x]) => x);
  const ys = points.map(([, y]) => y);
  const x0 = Math.min(...xs);
  const y0 = Math.min(...ys);
  const w = Math.max(...xs) - x0 + 1;
  const h = Math.max(...ys) - y0 + 1;
  const px = areaPixels(desktop, x0, y0, w, h);
  if (px.length !== w * h) return null;
  return points.map(([x, y]) => {
    const [, , r, g, b] = px[(y - y0) * w + (x - x0)];
    return (r + g + b) / 3;
  });
}

/** Points at distance d from (cx, cy) in eight directions, kept on the screen. */
function ring(cx, cy, d) {
  const out = [];
  for (let k = 0; k < 8; k++) {
    const a = (k * Math.PI) / 4;
    const x = Math.round(cx + d * Math.cos(a));
    const y = Math.round(cy + d * Math.sin(a));
    if (x >= 0 && x < W && y >= 0 && y < H) out.push([x, y]);
  }
  return out;
}

test("a room of two phones with the spotlight on darkens the screen but for a circle at each dot", { skip: reason }, async () => {
  await withDesktop({ width: W, height: H }, async (desktop) => {
    const shot = (name) => SHOTS && screenshot(desktop, join(SHOTS, `${name}.png`));
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    await startRelay(desktop);
    await slide(desktop);
    const app = desktop.startZestrel({ probe: true });
    const phones = await new Phones().launch();
    try {
      await app.pagesLoaded();
      await app.windows();
      await app.evaluate("overlay", RECORD);
      // A room, switched on the way the pairing window's switch does it.
      await app.evaluate("pairing",
        `await window.webkit.messageHandlers.zestrel.postMessage({ kind: "emit", event: "zestrel://set-multi", payload: { on: true } }); return true;`);
      const view = await waitFor("the room's code", async () => {
        const v = await currentView(app);
        return v.multi ? v : null;
      });
      const one = await phones.open(view.pairUrl, KEEP_SOCKETS);
      const two = await phones.open(view.pairUrl, KEEP_SOCKETS);
      for (const p of [one, two]) await waitFor("a phone connected", async () => (await p.status()) === "Pripojen\u00e9");
      await waitFor("both phones in the room", async () => {
        const v = await currentView(app);
        return v.phones?.filter((p) => !p.away).length === 2;
      });

      // Both fingers down: a dot each, at the fingers' places on the pad mapped onto the screen.
      const dots = [[320, 240], [900, 520]];
      await one.down(dots[0][0] / W, dots[0][1] / H);
      await two.down(dots[1][0] / W, dots[1][1] / H);
      // Probes: inside each circle (past the dots' glow), well outside both, and across the slide.
      const inside = dots.flatMap(([x, y]) => ring(x, y, 60));
      const outside = [...dots.flatMap(([x, y]) => ring(x, y, RADIUS + 40)), [60, 760], [W - 10, H - 10], [640, 700], [1200, 100]];
      const all = [...inside, ...outside];
      await waitFor("both dots on the screen", () =>
        dots.every(([x, y]) => areaPixels(desktop, x - 8, y - 8, 17, 17).some(([, , r, g, b]) => Math.max(r, g, b) - Math.min(r, g, b) > 100)));
      // The plain overlay: nothing but the dots over the light slide.
      const plain = brightness(desktop, all);
      assert.ok(plain && plain.every((v) => v > 200), `the slide shows plain: ${plain}`);
      const plainAt = new Map(all.map((p, i) => [p.join(), plain[i]]));
      /** Whether the screen at these points is as plain (clear), or darkened to about 30 % of it. */
      const check = (points, clear) => {
        const b = brightness(desktop, points);
        return !!b && b.every((v, i) => Math.abs(v - (clear ? 1 : 0.3) * plainAt.get(points[i].join())) <= 8);
      };
      shot("spotlight-01-plain");

      // Spotlight on from both phones.
      await one.say({ t: "spot", on: true, r: R });
      await two.say({ t: "spot", on: true, r: R });
      await waitFor("the darkened screen with two circles", () => check(inside, true) && check(outside, false), 20_000);
      // The soft edge: half way between clear and dark on the radius, every direction alike.
      const edge = brightness(desktop, dots.flatMap(([x, y]) => ring(x, y, RADIUS)));
      const slideGrey = plainAt.get("640,700");
      for (const v of edge) assert.ok(Math.abs(v - 0.65 * slideGrey) <= 25, `the edge's brightness ${v}`);
      shot("spotlight-02-on");

      // The first finger lifts: its dot fades and its circle closes; the second stays open.
      await one.up();
      await waitFor("one circle left", () => check(ring(...dots[0], 60), false) && check(ring(...dots[1], 60), true), 20_000);

      // A slide change from the first phone takes the darkening away at once, though the second
      // finger is still down; the second phone's next touch brings it back.
      await one.tapButton("#next");
      const away = [[640, 700], [60, 760], ...ring(...dots[1], RADIUS + 40)];
      await waitFor("the darkening gone on the slide change", () => check(away, true), 20_000);
      await two.up();
      await two.down(dots[1][0] / W, dots[1][1] / H);
      await waitFor("the darkening back at the next touch", () => check(away, false), 20_000);

      // Switched off: the plain overlay again, the dot still shown.
      await two.say({ t: "spot", on: false, r: R });
      await waitFor("the plain overlay again", () => check(away, true), 20_000);
      const dot = areaPixels(desktop, dots[1][0] - 8, dots[1][1] - 8, 17, 17).filter(([, , r, g, b]) => b > 200 && r < 120);
      assert.ok(dot.length >= 20, `the blue dot still shown (${dot.length} pixels)`);
      await two.up();
      assert.ok(app.running, app.stderr);
    } catch (err) {
      shot("spotlight-failure");
      throw err;
    } finally {
      await phones.close();
    }
  });
});
