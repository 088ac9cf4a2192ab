// Limits that hold across the cluster: sessions per address and in total, code-only joins per
// address and in total, and the memory of ended codes. Clients are told apart by the address the
// trusted balancer-side proxy (127.0.0.1) names in X-Forwarded-For.
import { randomBytes } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Client, joinPhone, openDesktop, resumeDesktop, until, type Msg, type Relay, type Session } from "../harness";
import { Cluster, clusterHealth, type Name } from "./harness";

let c: Cluster;

beforeAll(async () => {
  c = await Cluster.start({
    args: [
      "--trusted-proxy", "127.0.0.1",
      "--max-conns-per-addr", "3",
      "--max-sessions", "5",
      "--manual-addr-burst", "2",
      "--manual-addr-per-hour", "1",
      "--manual-global-burst", "5",
      "--manual-global-per-min", "1",
      "--error-delay", "50",
      "--desktop-grace", "500",
    ],
  });
});

afterAll(async () => {
  await c?.stop();
});

async function desktopFrom(name: Name, addr: string): Promise<[Client, Msg]> {
  const d = await Client.open(`${c.get(name).ws}/ws/desktop`, { headers: { "X-Forwarded-For": addr } });
  return [d, await d.next()];
}

async function phoneFrom(name: Name, addr: string, first: Msg): Promise<Msg> {
  const r: Relay = c.get(name);
  const p = await Client.open(`${r.ws}/ws/phone`, { headers: { Origin: r.origin, "X-Forwarded-For": addr } });
  p.send(first);
  const m = await p.next();
  p.drop();
  return m;
}

const RATE_LIMITED = { t: "error", code: "rate_limited" };
// A phone over the limit is told how long to wait (in a cluster: the time one attempt refills).
const PHONE_RATE_LIMITED = { ...RATE_LIMITED, wait: expect.any(Number) };
const NOT_FOUND = { t: "error", code: "not_found" };

describe("relay cluster: limits across instances", () => {
  it("counts sessions per address and in total over all instances, and frees them when a session ends", async () => {
    const x = "10.0.1.1", y = "10.0.1.2", z = "10.0.1.3";
    const xs: Client[] = [];
    for (const name of ["a", "b", "c"] as const) {
      const [d, first] = await desktopFrom(name, x);
      expect(first.t).toBe("session");
      xs.push(d);
    }
    // The fourth of one address, wherever it lands.
    expect((await desktopFrom("a", x))[1]).toEqual(RATE_LIMITED);

    const ys: Client[] = [];
    for (const name of ["a", "b"] as const) {
      const [d, first] = await desktopFrom(name, y);
      expect(first.t).toBe("session");
      ys.push(d);
    }
    // Five sessions in the cluster: the sixth is refused, whoever asks.
    expect((await desktopFrom("c", z))[1]).toEqual(RATE_LIMITED);

    xs[1]!.send({ t: "end" });
    await xs[1]!.waitClosed();
    // The freed place is seen on another instance.
    let fresh: Msg | undefined;
    await until(
      async () => {
        const [d, first] = await desktopFrom("c", z);
        if (first.t === "session") {
          fresh = first;
          ys.push(d);
          return true;
        }
        return false;
      },
      10_000,
      "a session for a third address after one ended",
    );
    expect(fresh?.t).toBe("session");

    for (const d of [xs[0]!, xs[2]!, ...ys]) {
      d.send({ t: "end" });
      await d.waitClosed();
    }
  });

  it("charges failed code-only joins per address and in total across instances; QR joins stay free", async () => {
    const s = await openDesktop(c.get("a"));
    const p = "10.0.2.1";
    const absent = s.code === "000000" ? "000001" : "000000";
    expect(await phoneFrom("a", p, { t: "join", code: absent })).toEqual(NOT_FOUND);
    expect(await phoneFrom("b", p, { t: "join", code: absent })).toEqual(NOT_FOUND);
    expect(await phoneFrom("c", p, { t: "join", code: absent })).toEqual(PHONE_RATE_LIMITED);

    // Two charged so far; three more other addresses fill the total of five.
    const rows: [Name, string, Msg][] = [
      ["a", "10.0.2.2", NOT_FOUND],
      ["b", "10.0.2.3", NOT_FOUND],
      ["c", "10.0.2.4", NOT_FOUND],
      ["a", "10.0.2.5", PHONE_RATE_LIMITED],
      ["b", "10.0.2.6", PHONE_RATE_LIMITED],
    ];
    for (const [name, addr, want] of rows) expect(await phoneFrom(name, addr, { t: "join", code: absent }), `${addr} on ${name}`).toEqual(want);

    // The QR code (code and token) is not limited.
    const welcome = await phoneFrom("c", "10.0.2.7", { t: "join", code: s.code, token: s.token });
    expect(welcome).toMatchObject({ t: "welcome", slot: 1 });
    s.desktop.send({ t: "end" });
    await s.desktop.waitClosed();
  });

  it("remembers ended codes cluster-wide: the last secrets get ended or expired, others not_found", async () => {
    // Opened on a, resumed on b (which takes it over and closes a's socket), ended there.
    const s: Session = await openDesktop(c.get("a"));
    const firstResume = s.resume;
    const [phone, welcome] = await joinPhone(c.get("c"), s);
    expect(welcome.t).toBe("welcome");
    await s.desktop.nextOfType("paired");
    const moved = await resumeDesktop(c.get("b"), s);
    const again = await moved.next();
    expect(again).toMatchObject({ t: "session", code: s.code });
    await s.desktop.waitClosed();
    const last = { code: s.code, token: again.token as string, resume: again.resume as string };
    moved.send({ t: "end" });
    expect(await phone.nextOfType("ended")).toEqual({ t: "ended" });
    await moved.waitClosed();

    // Expired: dropped on a, its grace time (500 ms) ran out there.
    const gone = await openDesktop(c.get("a"));
    await gone.desktop.drop();

    const resumeOn = async (name: Name, code: string, resume: string) => {
      const d = await resumeDesktop(c.get(name), { code, resume } as Session);
      return d.next();
    };
    const cases: [string, () => Promise<Msg>, Msg][] = [
      ["last resume, ended, on c", () => resumeOn("c", last.code, last.resume), { t: "error", code: "ended" }],
      ["earlier resume on a", () => resumeOn("a", last.code, firstResume), NOT_FOUND],
      ["random resume on b", () => resumeOn("b", last.code, randomBytes(16).toString("base64url")), NOT_FOUND],
      ["last token by a phone on a", () => phoneFrom("a", "10.0.3.1", { t: "join", code: last.code, token: last.token }), { t: "error", code: "ended" }],
      ["last presume by a phone on b", () => phoneFrom("b", "10.0.3.2", { t: "rejoin", code: last.code, presume: welcome.presume as string }), { t: "error", code: "ended" }],
    ];
    for (const [what, run, want] of cases) expect(await run(), what).toEqual(want);
    // The grace time runs out on a, the session's home (its own count is current; the cluster's
    // is refreshed on a beat); from then on b and c know the code as expired, never as live.
    await until(async () => (await clusterHealth(c.get("a"))).body.sessions === 0, 10_000, "the grace time to run out");
    await until(
      async () => {
        const m = await resumeOn("b", gone.code, gone.resume);
        if (m.t === "session") throw new Error(`resumed after its grace time ran out: ${JSON.stringify(m)}`);
        return m.code === "expired";
      },
      10_000,
      "expired on b",
    );
    expect(await resumeOn("c", gone.code, gone.resume)).toEqual({ t: "error", code: "expired" });
  });
});
