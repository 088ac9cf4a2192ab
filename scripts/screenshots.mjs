// Takes the README's screenshots from the real program: the pairing window, the phone page (Chromium
// as the phone, on the real relay), the overlay drawing over a slide, and the spotlight. Run through
// scripts/screenshots.sh, which builds first and gives this a network namespace of its own.
//
// With --phone-states it takes the phone pages instead, in every state they can show and at three
// phone sizes, into OUT_DIR/phone/<state>-<size>.png: the real pages and style sheet, with a
// stand-in link that is put into each state (relay/phone/tests/stand-in).
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { waitFor, withDesktop } from "../tests/e2e/harness.mjs";
import { KEEP_SOCKETS, Phones, currentView, redPixels, areaPixels, startRelay } from "../tests/e2e/product_support.mjs";
import { startTray } from "../tests/e2e/tray_support.mjs";

const phoneStates = process.argv.includes("--phone-states");
const out = process.argv.slice(2).find((a) => !a.startsWith("--"));
if (!out) throw new Error("usage: node scripts/screenshots.mjs [--phone-states] OUT_DIR");
mkdirSync(out, { recursive: true });

if (phoneStates) {
  const { PHONE_STATES, SIZES, launchPhones, phoneInState, phoneOfSize, serveStandIn } = await import("../relay/phone/tests/stand-in/phone-states.mjs");
  const dir = join(out, "phone");
  mkdirSync(dir, { recursive: true });
  const served = await serveStandIn();
  const browser = await launchPhones();
  try {
    for (const size of SIZES) {
      const phone = await phoneOfSize(browser, size);
      for (const state of PHONE_STATES) {
        await phoneInState(phone, served.base, state);
        if (state.shotDelayMs) await new Promise((r) => setTimeout(r, state.shotDelayMs));
        const file = join(dir, `${state.name}-${size.name}.png`);
        await phone.page.screenshot({ path: file, animations: state.shotDelayMs ? "allow" : "disabled" });
        console.log(file);
      }
      await phone.context.close();
    }
  } finally {
    await browser.close();
    await served.close();
  }
  process.exit(0);
}
const W = 1280;
const H = 800;

await withDesktop({ width: W, height: H }, async (desktop) => {
  const shot = (args, file) => {
    const r = spawnSync("import", [...args, join(out, file)], { env: desktop.env, timeout: 30_000 });
    if (r.status !== 0) throw new Error(`screenshot ${file} failed: ${r.stderr}`);
    console.log(join(out, file));
  };

  // A slide behind the overlay, as the presentation program would show it.
  const slide = join(desktop.tmp, "slide.png");
  spawnSync("convert", ["-size", `${W}x${H}`, "gradient:#f7f7fa-#dcdce6",
    "-fill", "#1d1d24", "-font", "DejaVu-Sans-Bold", "-pointsize", "54", "-annotate", "+110+190", "Výsledky za tretí štvrťrok",
    "-font", "DejaVu-Sans", "-pointsize", "32",
    "-annotate", "+130+300", "•  Tržby vzrástli o 12 %",
    "-annotate", "+130+370", "•  Dvaja noví zákazníci v regióne",
    "-annotate", "+130+440", "•  Plán na budúci štvrťrok",
    slide]);
  desktop.spawnQuiet("display", ["-geometry", "+0+0", slide]);
  await waitFor("the slide window", () => desktop.x("xdotool", ["search", "--name", "slide"]).trim());

  await startRelay(desktop);
  await startTray(desktop);
  const app = desktop.startZestrel({ probe: true });
  const phones = await new Phones().launch();
  try {
    await app.pagesLoaded();
    const { pairing } = await app.windows();
    await waitFor("the pairing window shown", () => desktop.info(pairing).mapped);
    const view = await currentView(app);
    // Let the QR code and the fonts settle.
    await new Promise((r) => setTimeout(r, 1500));
    // From the composited screen: the webview draws through the compositor, not into the window.
    const g = desktop.info(pairing);
    shot(["-window", "root", "-crop", `${g.width}x${g.height}+${g.x}+${g.y}`, "+repage"], "pairing-window.png");

    const phone = await phones.open(view.pairUrl, KEEP_SOCKETS);
    await waitFor("the phone connected", async () => (await phone.status()) === "Pripojené");
    // Halfway through the first-time gesture demonstration.
    await new Promise((r) => setTimeout(r, 2300));
    await phone.page.screenshot({ path: join(out, "phone-page.png") });
    console.log(join(out, "phone-page.png"));

    // Ink around the first point, then the laser dot held on the second.
    await phone.drawStroke([0.2, 0.42], [[0.04, -0.02], [0.1, -0.03], [0.18, -0.02], [0.26, 0], [0.34, 0.01], [0.42, 0]]);
    await waitFor("one stroke", async () => (await phone.ink()) === "Kresba: 1 čiara");
    await phone.down(0.62, 0.53);
    await phone.move(0.63, 0.53);
    await waitFor("the laser dot", () => redPixels(areaPixels(desktop, 700, 330, 200, 200)).length >= 20);
    await new Promise((r) => setTimeout(r, 400));
    shot(["-window", "root"], "overlay.png");
    await phone.up();

    // The spotlight on the second bullet, the ink still above the darkening.
    await phone.say({ t: "spot", on: true, r: 0.15 });
    await phone.down(0.3, 0.45);
    await phone.move(0.31, 0.45);
    await waitFor("the darkened screen", () => {
      const [corner] = areaPixels(desktop, W - 20, H - 20, 1, 1);
      return corner && corner[2] < 90;
    });
    await new Promise((r) => setTimeout(r, 400));
    shot(["-window", "root"], "spotlight.png");
    await phone.up();
  } finally {
    await phones.close();
  }
});
