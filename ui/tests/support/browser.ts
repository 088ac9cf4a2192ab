// What every browser test needs: Debian's Chromium through playwright-core, and a freshly built copy
// of the pages served on loopback.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser } from "playwright-core";

export const uiRoot = fileURLToPath(new URL("../..", import.meta.url));

/** Flags for a quiet headless Chromium on a machine whose only network is loopback. */
export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** Launches Debian's Chromium; playwright gives every launch a fresh temporary profile and removes it on close. */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
}

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export interface Served {
  url: string;
  close(): Promise<void>;
}

/** Serves the files of a directory on 127.0.0.1 at an ephemeral port; paths that leave it are refused. */
export async function serveDirectory(dir: string, onClose: () => void = () => {}): Promise<Served> {
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = normalize(join(dir, path));
    if (!file.startsWith(dir + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      if (!statSync(file).isFile()) throw new Error("not a file");
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => {
          onClose();
          ok();
        });
      }),
  };
}

/** Builds the desktop pages with the given relay addresses into a temporary directory and serves it. */
export async function buildAndServePages(settings: { relayWs?: string; phoneBase?: string }): Promise<Served> {
  const dir = mkdtempSync(join(tmpdir(), "zestrel-pages-"));
  const args = [join(uiRoot, "scripts", "build.mjs"), "--out", dir];
  if (settings.relayWs) args.push("--relay-ws", settings.relayWs);
  if (settings.phoneBase) args.push("--phone-base", settings.phoneBase);
  execFileSync(process.execPath, args, { stdio: "inherit" });
  return serveDirectory(dir, () => rmSync(dir, { recursive: true, force: true }));
}
