// Bundles the session benchmark with esbuild and runs it in this node process.
import { build } from "esbuild";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const dir = mkdtempSync(join(tmpdir(), "zestrel-bench-"));
const out = join(dir, "session.bench.mjs");
try {
  await build({
    entryPoints: [join(here, "session.bench.ts")],
    outfile: out,
    bundle: true,
    format: "esm",
    platform: "node",
    target: "node20",
    define: {
      __RELAY_WS_BASE__: JSON.stringify("ws://127.0.0.1:8787"),
      __PHONE_BASE_URL__: JSON.stringify("http://127.0.0.1:8787"),
    },
    logLevel: "warning",
  });
  await import(pathToFileURL(out).href);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
