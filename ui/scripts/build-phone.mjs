// Builds the relay's phone pages into one flat directory that the relay embeds file by file:
// join.html (manual code entry at /), phone.html (the pad at /p/<code>[/<token>]), their scripts
// and the shared style sheet.
//
//   node ui/scripts/build-phone.mjs --out DIR
import { build } from "esbuild";
import { copyFileSync, existsSync, mkdirSync, readdirSync, rmSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const source = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "relay", "phone");

function arg(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : undefined;
}

const outArg = arg("--out");
if (!outArg) {
  console.error("usage: node ui/scripts/build-phone.mjs --out DIR");
  process.exit(2);
}
const out = resolve(outArg);

const pageFile = /\.(html|js|css|svg|png|ico|webmanifest)$/;

// The relay embeds every file it finds here, so nothing stale may stay behind; but a directory
// holding anything else is not ours to empty.
if (existsSync(out)) {
  for (const name of readdirSync(out)) {
    const path = join(out, name);
    if (!pageFile.test(name) || !statSync(path).isFile()) {
      console.error(`build-phone: ${out} holds ${name}, which is not a phone-page file; refusing to clear it`);
      process.exit(2);
    }
  }
  for (const name of readdirSync(out)) rmSync(join(out, name));
}
mkdirSync(out, { recursive: true });

await build({
  entryPoints: { phone: join(source, "src", "phone.ts"), join: join(source, "src", "join.ts") },
  outdir: out,
  bundle: true,
  format: "esm",
  target: ["es2020", "safari14", "chrome87", "firefox78"],
  minify: true,
  sourcemap: false,
  legalComments: "none",
  logLevel: "warning",
});

for (const file of readdirSync(source)) {
  if (pageFile.test(file) && !file.endsWith(".js")) copyFileSync(join(source, file), join(out, file));
}
