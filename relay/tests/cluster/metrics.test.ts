// GET /metrics on the listener --metrics-listen names, for a relay on its own and for cluster
// instances: the counters move with traffic, refusals, rate limits and forged payloads, and the
// public port does not serve them.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { joinPhone, openDesktop, openPhone, startRelay, until, type Relay } from "../harness";
import { Cluster, instanceChannels, publishRaw, waitForText } from "./harness";

let c: Cluster;
let single: Relay;

beforeAll(async () => {
  c = await Cluster.start({ args: ["--metrics-listen", "127.0.0.1:0", "--error-delay", "50"] });
  single = await startRelay(["--metrics-listen", "127.0.0.1:0", "--error-delay", "50", "--msg-rate", "50", "--msg-burst", "50"]);
});

afterAll(async () => {
  await single?.stop();
  await c?.stop();
});

type Sample = Map<string, number>;

async function scrape(relay: Relay): Promise<Sample> {
  await waitForText(relay.stderr, "/metrics\n");
  const url = /metrics at (http:\/\/\S+\/metrics)/.exec(relay.stderr())![1]!;
  const res = await fetch(url);
  expect(res.status).toBe(200);
  expect(res.headers.get("content-type")).toContain("text/plain; version=0.0.4");
  const out: Sample = new Map();
  for (const line of (await res.text()).split("\n")) {
    if (line === "" || line.startsWith("#")) continue;
    const sp = line.lastIndexOf(" ");
    out.set(line.slice(0, sp), Number(line.slice(sp + 1)));
  }
  return out;
}

const grew = (before: Sample, after: Sample, name: string) => (after.get(name) ?? 0) - (before.get(name) ?? 0);
const move = (seq: number) => `{"t":"move","seq":${seq},"x":0.5,"y":0.5,"ts":${seq}}`;

describe("relay metrics", () => {
  it("a relay on its own counts forwarded frames and bytes, refusals by code, and rate-limit drops", async () => {
    const before = await scrape(single);
    expect((await fetch(`${single.http}/metrics`)).status).toBe(404);

    const s = await openDesktop(single);
    const [phone] = await joinPhone(single, s);
    await s.desktop.nextOfType("paired");
    for (let i = 1; i <= 10; i++) phone.send(move(i));
    await until(() => s.desktop.frames.includes(move(10)), 10_000, "ten moves");
    const lost = await openPhone(single);
    lost.send({ t: "join", code: "000000", token: "AAAAAAAAAAAAAAAAAAAAAA" });
    expect(await lost.next()).toEqual({ t: "error", code: "not_found" });
    const mid = await scrape(single);
    expect(grew(before, mid, "zestrel_relay_messages_forwarded_total")).toBe(10);
    expect(grew(before, mid, "zestrel_relay_bytes_forwarded_total")).toBe([...Array(10)].reduce((n, _, i) => n + move(i + 1).length, 0));
    expect(grew(before, mid, 'zestrel_relay_refusals_total{reason="not_found"}')).toBe(1);
    expect(grew(before, mid, "zestrel_relay_sessions_opened_total")).toBe(1);
    expect(grew(before, mid, "zestrel_relay_phones_welcomed_total")).toBe(1);
    expect(mid.get("zestrel_relay_sessions")).toBe(1);
    expect(mid.get("zestrel_relay_phones")).toBe(1);
    expect(mid.has("zestrel_relay_engine_up")).toBe(false);

    // Far over the rate of 50 a second: the excess is dropped and counted.
    for (let i = 11; i <= 200; i++) phone.send(move(i));
    await until(async () => grew(before, await scrape(single), "zestrel_relay_rate_limited_frames_total") > 0, 10_000, "rate-limit drops");

    s.desktop.send({ t: "end" });
    await s.desktop.waitClosed();
  });

  it("every cluster instance serves its own, with the engine's state, and counts forged payloads", async () => {
    await until(async () => {
      const m = await scrape(c.get("a"));
      return m.get("zestrel_relay_cluster_instances") === 3 && m.has("zestrel_relay_engine_round_trip_seconds");
    }, 10_000, "three instances and a round trip to the engine");
    const [a0, b0] = [await scrape(c.get("a")), await scrape(c.get("b"))];
    expect(a0.get("zestrel_relay_engine_up")).toBe(1);

    const s = await openDesktop(c.get("a"));
    const [phone] = await joinPhone(c.get("b"), s);
    await s.desktop.nextOfType("paired");
    for (let i = 1; i <= 5; i++) phone.send(move(i));
    await until(() => s.desktop.frames.includes(move(5)), 10_000, "five moves across instances");

    // Bytes that were never sealed by an instance, on a's channel.
    const [channel] = await instanceChannels(c.engine, "a");
    expect(channel ?? "").not.toBe("");
    await publishRaw(c.engine, channel!, Buffer.alloc(80, 7));

    await until(async () => grew(a0, await scrape(c.get("a")), "zestrel_relay_payloads_forged_total") === 1, 5_000, "the forged payload counted");
    const [a1, b1] = [await scrape(c.get("a")), await scrape(c.get("b"))];
    // The home forwards to its desktop; the phone's instance only relays.
    expect(grew(a0, a1, "zestrel_relay_messages_forwarded_total")).toBe(5);
    expect(grew(b0, b1, "zestrel_relay_messages_forwarded_total")).toBe(0);
    expect(grew(b0, b1, "zestrel_relay_sockets_opened_total")).toBe(1);
    expect(a1.get("zestrel_relay_sessions")).toBe(1);

    s.desktop.send({ t: "end" });
    await phone.waitClosed();
  });
});
