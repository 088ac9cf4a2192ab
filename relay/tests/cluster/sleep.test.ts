// A phone that said it went to sleep keeps its slot through the death of its session's home: the
// session record carries the word, and the instance that takes the session over keeps the phone
// for the sleep grace time, not the short one of a phone that vanished.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { joinPhone, openDesktop, openPhone, resumeDesktop, until } from "../harness";
import { Cluster } from "./harness";

let c: Cluster;

beforeAll(async () => {
  c = await Cluster.start({ args: ["--phone-grace", "300", "--phone-sleep-grace", "60000"] });
});

afterAll(async () => {
  await c?.stop();
});

describe("relay cluster: a sleeping phone", () => {
  it("keeps its slot when the session's home dies and another instance takes the session over", async () => {
    const s = await openDesktop(c.get("a"));
    const [phone, welcome] = await joinPhone(c.get("a"), s);
    expect(welcome).toMatchObject({ t: "welcome", slot: 1 });
    await s.desktop.nextOfType("paired");
    phone.send({ t: "sleep" });
    await phone.drop();
    await s.desktop.nextOfType("peer_left");

    await c.kill("a");
    const resumed = await resumeDesktop(c.get("b"), s);
    expect(await resumed.next()).toMatchObject({ t: "session", code: s.code });
    expect(await resumed.next()).toEqual({ t: "paired" });
    expect(await resumed.next()).toEqual({ t: "peer_left" });
    // Far past the short grace time the phone is still expected back.
    await new Promise((r) => setTimeout(r, 1500));
    expect(resumed.unread()).toEqual([]);

    const back = await openPhone(c.get("c"));
    back.send({ t: "rejoin", code: s.code, presume: welcome.presume });
    expect(await back.next()).toMatchObject({ t: "welcome", slot: 1 });
    expect(await resumed.nextOfType("peer_back")).toEqual({ t: "peer_back" });
    resumed.send({ t: "end" });
    await until(() => back.closed, 10_000, "the phone to be closed at the end");
  }, 60_000);
});
