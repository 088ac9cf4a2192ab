// TLS to the engine (rediss://): redis-server's TLS port with a throw-away authority that also
// signs the instances' client certificate. Two instances stream across the engine through it, and
// an engine whose certificate does not check out (another authority, another host name) is refused.
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { joinPhone, openDesktop, startRelay, type Relay } from "../harness";
import { Engine, clusterHealth, engineTlsArgs, freePort, runRelayToExit, testCertificates } from "./harness";

let dir: string;
let engine: Engine;
let tlsPort: number;
let certs: ReturnType<typeof testCertificates>;
const relays: Relay[] = [];

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "zestrel-cluster-tls-"));
  certs = testCertificates(dir);
  writeFileSync(join(dir, "cluster.key"), randomBytes(32).toString("hex"), { mode: 0o600 });
  tlsPort = await freePort();
  engine = await Engine.start(dir, false, undefined, engineTlsArgs(certs, tlsPort));
});

afterAll(async () => {
  for (const r of relays) await r.stop();
  await engine?.stop("SIGKILL");
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const tlsArgs = (host = "127.0.0.1", ca = certs.ca) => [
  "--cluster", `rediss://${host}:${tlsPort}`,
  "--cluster-key-file", join(dir, "cluster.key"),
  "--cluster-ca-file", ca,
  "--cluster-cert", certs.client.cert,
  "--cluster-cert-key", certs.client.key,
];

describe("relay cluster: TLS to the engine", () => {
  it("carries sessions across two instances over the engine's TLS port", async () => {
    for (const name of ["a", "b"]) relays.push(await startRelay([...tlsArgs(), "--instance", name]));
    const [a, b] = relays as [Relay, Relay];
    expect((await clusterHealth(a)).body.cluster?.engine).toBe("up");
    expect(a.stderr()).toContain(`joined the cluster at rediss://127.0.0.1:${tlsPort}`);

    const s = await openDesktop(a);
    const [phone, welcome] = await joinPhone(b, s);
    expect(welcome).toMatchObject({ t: "welcome", slot: 1 });
    await s.desktop.nextOfType("paired");
    const move = '{"t":"move","seq":1,"x":0.5,"y":0.5,"ts":1}';
    phone.send(move);
    expect(await s.desktop.nextText()).toBe(move);
    s.desktop.send({ t: "end" });
    await phone.waitClosed();
  });

  it.each([
    ["signed by another authority", "127.0.0.1", "rogue", "certificate verify failed"],
    ["not made out to the host dialled", "localhost", "ca", "certificate verify failed"],
  ])("refuses an engine whose certificate is %s", async (_, host, ca, why) => {
    const run = await runRelayToExit(tlsArgs(host, ca === "rogue" ? certs.rogue : certs.ca));
    expect(run.code).toBe(1);
    expect(run.stderr).toContain(`cannot reach the cluster engine at rediss://${host}:${tlsPort}: TLS: `);
    expect(run.stderr).toContain(why);
  });
});
