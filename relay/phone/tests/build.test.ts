// The build contract with the relay: one flat directory holding the two pages, their scripts and
// the style sheet, every reference in the pages pointing at a file that is there.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, expect, test } from "vitest";

const script = resolve(dirname(fileURLToPath(import.meta.url)), "../../../ui/scripts/build-phone.mjs");
const dirs: string[] = [];
const tempDir = () => {
  const d = mkdtempSync(join(tmpdir(), "zestrel-phone-build-"));
  dirs.push(d);
  return d;
};
afterAll(() => dirs.forEach((d) => rmSync(d, { recursive: true, force: true })));

test("builds the pages into a flat directory whose references all resolve", () => {
  const out = join(tempDir(), "dist");
  execFileSync(process.execPath, [script, "--out", out]);
  const files = readdirSync(out).sort();
  expect(files).toEqual([
    "favicon.png", "icon-192.png", "icon-512.png", "icon-maskable-512.png", "join.html", "join.js", "manifest.webmanifest", "phone.css", "phone.html", "phone.js",
  ]);
  for (const page of ["join.html", "phone.html"]) {
    const html = readFileSync(join(out, page), "utf8");
    const refs = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]!).filter((r) => r !== "/");
    expect(refs.length).toBeGreaterThan(0);
    // Absolute paths: the phone page is served at /p/<code>/<token>, where relative ones would break.
    for (const ref of refs) {
      expect(ref.startsWith("/")).toBe(true);
      expect(files).toContain(ref.slice(1));
    }
  }
  // The home-screen app: both orientations, and an icon that survives the launcher's mask.
  const manifest = JSON.parse(readFileSync(join(out, "manifest.webmanifest"), "utf8")) as { orientation: string; icons: Array<{ src: string; purpose: string }> };
  expect(manifest.orientation).toBe("any");
  expect(manifest.icons.map((i) => i.purpose)).toContain("maskable");
  for (const icon of manifest.icons) expect(files).toContain(icon.src.slice(1));
});

test("a rebuild leaves nothing stale behind, and a directory with other files is not emptied", () => {
  const out = tempDir();
  writeFileSync(join(out, "old.js"), "stale");
  execFileSync(process.execPath, [script, "--out", out]);
  expect(readdirSync(out)).not.toContain("old.js");

  const foreign = tempDir();
  writeFileSync(join(foreign, "notes.txt"), "mine");
  expect(() => execFileSync(process.execPath, [script, "--out", foreign], { stdio: "pipe" })).toThrow();
  expect(readdirSync(foreign)).toEqual(["notes.txt"]);
});
