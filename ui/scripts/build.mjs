// Bundles the two desktop pages into dist/: HTML, one ES module script per page, the style
// sheet and the brand images. The relay addresses are fixed here, at build time.
//
//   node scripts/build.mjs [--out DIR] [--relay-ws ws://127.0.0.1:8787] [--phone-base http://127.0.0.1:8787]
import { build } from "esbuild";
import { cpSync, mkdirSync, readdirSync, existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const out = resolve(arg("--out", join(root, "dist")));
const relayWs = arg("--relay-ws", "ws://127.0.0.1:8787");
const phoneBase = arg("--phone-base", "http://127.0.0.1:8787");

for (const [name, value] of [["--relay-ws", relayWs], ["--phone-base", phoneBase]]) {
  if (/\/$/.test(value) || !/^[a-z]+:\/\/[^/\s]+$/.test(value)) {
    console.error(`${name} must be scheme://host[:port] with no path or trailing slash, got ${value}`);
    process.exit(2);
  }
}

mkdirSync(out, { recursive: true });

const entries = ["overlay", "pairing"]
  .map((page) => join(root, "src", page, "main.ts"))
  .filter((p) => existsSync(p));

await build({
  entryPoints: Object.fromEntries(entries.map((p) => [p.split("/").at(-2), p])),
  outdir: out,
  bundle: true,
  format: "esm",
  target: "es2022",
  minify: true,
  sourcemap: false,
  legalComments: "none",
  define: {
    __RELAY_WS_BASE__: JSON.stringify(relayWs),
    __PHONE_BASE_URL__: JSON.stringify(phoneBase),
  },
  logLevel: "warning",
});

for (const file of readdirSync(root)) {
  if (file.endsWith(".html")) cpSync(join(root, file), join(out, file));
}
for (const dir of ["brand", "styles"]) {
  if (existsSync(join(root, dir))) cpSync(join(root, dir), join(out, dir), { recursive: true });
}
