// Codes stay unique when desktops open sessions on all instances at once.
import { afterAll, beforeAll, expect, it } from "vitest";
import { openDesktop, until, type Session } from "../harness";
import { Cluster, NAMES, clusterHealth } from "./harness";

let c: Cluster;

beforeAll(async () => {
  c = await Cluster.start({ args: ["--max-conns-per-addr", "5000"] });
});

afterAll(async () => {
  await c?.stop();
});

// With codes drawn uniformly from a million and only each instance's own check, 3,000 sessions
// over three instances hold 3 pairs of equal codes on average: at least one in 95 runs of 100.
const PER_INSTANCE = 1000;
const AT_ONCE = 100;

it("gives every session a distinct code when many desktops open at once on all three instances", async () => {
  const sessions = await Promise.all(
    NAMES.map(async (name) => {
      const mine: Session[] = [];
      for (let i = 0; i < PER_INSTANCE; i += AT_ONCE) {
        mine.push(...(await Promise.all(Array.from({ length: AT_ONCE }, (_, k) => openDesktop(c.get(name), (i + k) % 2 === 1)))));
      }
      return mine;
    }),
  );
  const all = sessions.flat();
  const codes = all.map((s) => s.code);
  for (const code of codes) expect(code).toMatch(/^[0-9]{6}$/);
  const seen = new Map<string, number>();
  for (const code of codes) seen.set(code, (seen.get(code) ?? 0) + 1);
  const repeated = [...seen].filter(([, n]) => n > 1);
  expect(repeated).toEqual([]);
  expect(new Set(all.map((s) => s.token)).size).toBe(all.length);

  await until(
    async () => (await clusterHealth(c.get("c"))).body.cluster?.sessions === all.length,
    10_000,
    "the cluster to count every session",
  );
  for (const s of all) s.desktop.send({ t: "end" });
  await Promise.all(all.map((s) => s.desktop.waitClosed()));
}, 90_000);
