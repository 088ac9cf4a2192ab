// Shared set-up of the pointer browser tests: Debian's Chromium through playwright-core, and the
// real overlay.html served from a made-up origin with a test bundle in place of the page script.
import { build } from "esbuild";
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { BrowserContext, Page } from "playwright-core";
import { launchChromium } from "../support/browser";

const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const ORIGIN = "http://overlay.test";

export { launchChromium };

/** Bundles a page entry (a path relative to ui/) into one classic script. */
export async function bundleEntry(entry: string): Promise<string> {
  const out = await build({
    entryPoints: [join(uiRoot, entry)],
    bundle: true,
    format: "iife",
    target: "es2022",
    write: false,
    logLevel: "silent",
    define: {
      __RELAY_WS_BASE__: JSON.stringify("ws://127.0.0.1:9"),
      __PHONE_BASE_URL__: JSON.stringify("http://127.0.0.1:9"),
    },
  });
  return out.outputFiles[0]!.text;
}

/**
 * Opens ui/overlay.html with `script` as its page script. Every other request fails, so nothing
 * leaves the machine.
 */
export async function openOverlay(context: BrowserContext, script: string): Promise<Page> {
  const html = readFileSync(join(uiRoot, "overlay.html"), "utf8");
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    if (url.pathname === "/overlay.html") return route.fulfill({ contentType: "text/html", body: html });
    if (url.pathname === "/overlay.js") return route.fulfill({ contentType: "text/javascript", body: script });
    return route.fulfill({ status: 404, body: "" });
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${ORIGIN}/overlay.html`);
  await page.waitForFunction(() => "overlayTest" in window);
  if (errors.length > 0) throw new Error(errors.join("\n"));
  return page;
}
