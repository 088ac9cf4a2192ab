// Benchmark of the overlay's drawing in Debian's Chromium: one full ink redraw for 1,000 to 50,000
// points spread over strokes of five slots, one laser frame with five dots, and one frame with the
// spotlight on for one and for five phones beside the same frame without it. Prints figures.
//
//   npm run bench:ink [-- --dpr 1.5]
import { build } from "esbuild";
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const dprArg = process.argv.indexOf("--dpr");
const dpr = dprArg >= 0 ? Number(process.argv[dprArg + 1]) : 1;

const bundle = await build({
  entryPoints: [join(uiRoot, "bench/ink-bench-page.ts")],
  bundle: true,
  format: "iife",
  target: "es2022",
  write: false,
  logLevel: "warning",
  // The page modules read the relay addresses the pages are built with; no relay is used here.
  define: { __RELAY_WS_BASE__: JSON.stringify("ws://127.0.0.1:9"), __PHONE_BASE_URL__: JSON.stringify("http://127.0.0.1:9") },
});
const script = bundle.outputFiles[0].text;
const html = readFileSync(join(uiRoot, "overlay.html"), "utf8");

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});
try {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 }, deviceScaleFactor: dpr });
  // Served as localhost with cross-origin isolation, so performance.now() has its fine resolution.
  const origin = "http://localhost:9";
  const isolation = { "Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp" };
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) return route.abort();
    if (url.pathname === "/overlay.html") return route.fulfill({ contentType: "text/html", headers: isolation, body: html });
    if (url.pathname === "/overlay.js") return route.fulfill({ contentType: "text/javascript", headers: isolation, body: script });
    return route.fulfill({ status: 404, body: "" });
  });
  const page = await context.newPage();
  await page.goto(`${origin}/overlay.html`);
  await page.waitForFunction(() => typeof window.runInkBench === "function");
  const isolated = await page.evaluate(() => crossOriginIsolated);

  const version = browser.version();
  console.log(`Chromium ${version}, view 1920 × 1080 at device pixel ratio ${dpr}, software canvas (--disable-gpu); fine timer: ${isolated}`);
  console.log("");
  console.log("One ink redraw (then one pixel read back to force the raster); 100 points per stroke, dealt to five slots.");
  console.log("  plain:   every stroke stroked straight onto the layer (the plain algorithm, for comparison)");
  console.log("  cold:    the renderer with nothing cached to reuse, every stroke rastered (after an undo or a resize)");
  console.log("  drawing: the renderer while slot 1's open stroke grows by one point per redraw (the redraw of every frame while drawing)");
  const ink = await page.evaluate(() => window.runInkBench([1000, 10000, 20000, 50000], 100, 9, 100));
  const ms = (median, best) => `${median.toFixed(2).padStart(7)} ms (best ${best.toFixed(2)})`;
  for (const f of ink) {
    console.log(
      `  ${String(f.points).padStart(6)} points, ${String(f.strokes).padStart(3)} strokes:` +
        ` plain ${ms(f.plainMedianMs, f.plainBestMs)}  cold ${ms(f.coldMedianMs, f.coldBestMs)}  drawing ${ms(f.drawingMedianMs, f.drawingBestMs)}`,
    );
  }
  console.log("");
  const laser = await page.evaluate(() => window.runLaserBench(20));
  console.log(
    `Laser frame with ${laser.dots} dots (drawMany, then one pixel read back): mean ${laser.meanMs.toFixed(3)} ms over 2000 frames,` +
      ` quickest batch of 100 ${laser.bestBatchMs.toFixed(3)} ms per frame (forcing the raster alone: ${laser.flushOnlyMs.toFixed(3)} ms)`,
  );
  console.log("");
  console.log("One frame with moving dots and the spotlight (darkening redrawn, then the dots; both layers read back), r 0.15:");
  const spot = await page.evaluate(() => window.runSpotBench([[1, false], [1, true], [5, false], [5, true]], 20));
  for (const f of spot) {
    const label = `${f.phones} phone${f.phones > 1 ? "s" : ""}, spotlight ${f.spot ? "on" : "off"}`;
    console.log(`  ${label.padEnd(24)} mean ${f.meanMs.toFixed(3)} ms per frame, quickest batch of 100 ${f.bestBatchMs.toFixed(3)} ms`);
  }
} finally {
  await browser.close();
}
