// What the engine holds after pairing, rejoining, resuming and ending sessions: no code, token,
// resume value, phone resume value or client address in any form a dump could use.
import { afterAll, beforeAll, expect, it } from "vitest";
import { Client, resumeDesktop, type Msg, type Relay, type Session } from "../harness";
import { Cluster, type Name } from "./harness";
import type { EngineEntry } from "./resp";

let c: Cluster;

beforeAll(async () => {
  c = await Cluster.start({ args: ["--trusted-proxy", "127.0.0.1", "--error-delay", "50"] });
});

afterAll(async () => {
  await c?.stop();
});

const addrs = { desk: "10.77.66.55", phone: "10.88.99.11", manual: "10.66.55.44" };

async function desktop(name: Name, room: boolean): Promise<Session> {
  const d = await Client.open(`${c.get(name).ws}${room ? "/ws/room/desktop" : "/ws/desktop"}`, {
    headers: { "X-Forwarded-For": addrs.desk },
  });
  const s = await d.next();
  return { desktop: d, code: s.code as string, token: s.token as string, resume: s.resume as string };
}

async function phone(name: Name, first: Msg, addr = addrs.phone): Promise<[Client, Msg]> {
  const r: Relay = c.get(name);
  const p = await Client.open(`${r.ws}/ws/phone`, { headers: { Origin: r.origin, "X-Forwarded-For": addr } });
  p.send(first);
  return [p, await p.next()];
}

/** Every form in which a secret could sit in the engine: its text, and for the random ones their bytes in raw, hex and base64. */
function forms(secret: string): Buffer[] {
  const out = [Buffer.from(secret)];
  if (/^[A-Za-z0-9_-]{22}$/.test(secret)) {
    const raw = Buffer.from(secret, "base64url");
    out.push(raw, Buffer.from(raw.toString("hex")), Buffer.from(raw.toString("hex").toUpperCase()), Buffer.from(raw.toString("base64").replace(/=+$/, "")));
  }
  const ip = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(secret);
  if (ip) out.push(Buffer.from(ip.slice(1).map(Number)));
  return out;
}

function findPlain(dump: EngineEntry[], secrets: Set<string>): string[] {
  const found: string[] = [];
  for (const s of secrets) {
    for (const f of forms(s)) {
      for (const e of dump) {
        for (const b of [e.key, ...e.parts]) if (b.includes(f)) found.push(`${s} in ${e.key.toString("latin1")}`);
      }
    }
  }
  return found;
}

it("keeps only keyed hashes of codes, secrets and client addresses in the engine", async () => {
  const seen = new Set<string>(Object.values(addrs));
  const note = (...xs: unknown[]) => {
    for (const x of xs) if (typeof x === "string") seen.add(x);
  };

  // A single session: desktop on a, phone on b, the phone drops and rejoins on c, the desktop resumes on b.
  const single = await desktop("a", false);
  note(single.code, single.token, single.resume);
  const [p1, w1] = await phone("b", { t: "join", code: single.code, token: single.token });
  expect(w1.t).toBe("welcome");
  note(w1.presume);
  await single.desktop.nextOfType("paired");
  await p1.drop();
  await single.desktop.nextOfType("peer_left");
  const [p2, w2] = await phone("c", { t: "rejoin", code: single.code, presume: w1.presume });
  expect(w2.t).toBe("welcome");
  note(w2.presume);
  const moved = await resumeDesktop(c.get("b"), single);
  const s2 = await moved.next();
  expect(s2).toMatchObject({ t: "session", code: single.code });
  note(s2.token, s2.resume);

  // A room on b with a phone from the QR code on a and one by manual entry (code only) on c.
  const room = await desktop("b", true);
  note(room.code, room.token, room.resume);
  const [r1, rw1] = await phone("a", { t: "join", code: room.code, token: room.token });
  const [r2, rw2] = await phone("c", { t: "join", code: room.code }, addrs.manual);
  expect([rw1.slot, rw2.slot]).toEqual([1, 2]);
  note(rw1.presume, rw2.presume);

  const live = await c.engine.dump();
  expect(live.length).toBeGreaterThan(0);
  expect(live.map((e) => e.key.toString("latin1")).filter((k) => !k.startsWith("zestrel:"))).toEqual([]);
  expect(findPlain(live, seen)).toEqual([]);

  // Ended sessions are remembered, with their last secrets, and a room whose desktop is away.
  moved.send({ t: "end" });
  await p2.waitClosed();
  await room.desktop.drop();
  await r1.nextOfType("desktop_away");
  await r2.nextOfType("desktop_away");
  const later = await c.engine.dump();
  expect(later.map((e) => e.key.toString("latin1")).filter((k) => !k.startsWith("zestrel:"))).toEqual([]);
  expect(findPlain(later, seen)).toEqual([]);
  console.log(`engine after the sessions: ${later.length} keys, ${new Set(later.map((e) => e.type)).size} types, ${seen.size} secrets looked for`);
});
