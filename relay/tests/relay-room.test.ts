// The room endpoint: five phones in the lowest free slots, a sixth refused, wrapping, "kick",
// and a resumed room desktop hearing about every phone.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { Client, joinPhone, openDesktop, openPhone, resumeDesktop, startRelay, type Relay } from "./harness";

let relay: Relay;
beforeAll(async () => {
  relay = await startRelay(["--phone-grace", "5000", "--desktop-grace", "5000"]);
});
afterAll(async () => {
  await relay?.stop();
});

const COLORS = ["#FF3B30", "#0A84FF", "#30D158", "#FF9F0A", "#BF5AF2"];

async function fillRoom() {
  const s = await openDesktop(relay, true);
  const phones: Client[] = [];
  for (let slot = 1; slot <= 5; slot++) {
    const [phone, welcome] = await joinPhone(relay, s);
    expect(welcome).toMatchObject({ t: "welcome", room: true, slot, color: COLORS[slot - 1], keep: false, ink: 0 });
    expect(await s.desktop.next()).toEqual({ t: "joined", slot });
    phones.push(phone);
  }
  return { s, phones };
}

describe("room", () => {
  test("five phones fill slots 1 to 5, a sixth is refused, a freed slot is reused lowest first", async () => {
    const { s, phones } = await fillRoom();
    const [sixth, refused] = await joinPhone(relay, s);
    expect(refused).toEqual({ t: "error", code: "full" });
    await sixth.waitClosed();

    phones[1]!.send({ t: "bye" });
    expect(await s.desktop.next()).toEqual({ t: "gone", slot: 2 });
    await phones[3]!.drop();
    expect(await s.desktop.next()).toEqual({ t: "left", slot: 4 });
    const [again, welcome] = await joinPhone(relay, s);
    expect(welcome).toMatchObject({ slot: 2, color: "#0A84FF" });
    expect(await s.desktop.next()).toEqual({ t: "joined", slot: 2 });
    phones[1] = again;

    // Phone frames arrive wrapped with the sender's slot, inner text verbatim.
    phones[2]!.send('{"t":"down","seq":0,"x":0.5,"y":0.5,"ts":1}');
    again.send('{"t":"slide","id":"x","dir":"prev"}');
    expect(await s.desktop.nextText()).toBe('{"t":"phone","s":3,"m":{"t":"down","seq":0,"x":0.5,"y":0.5,"ts":1}}');
    expect(await s.desktop.nextText()).toBe('{"t":"phone","s":2,"m":{"t":"slide","id":"x","dir":"prev"}}');

    // keep reaches every present phone; ink only the phone of its slot.
    s.desktop.send({ t: "keep", on: true });
    s.desktop.send({ t: "ink", s: 3, n: 7 });
    for (const i of [0, 1, 2, 4]) expect(await phones[i]!.next()).toEqual({ t: "keep", on: true });
    expect(await phones[2]!.next()).toEqual({ t: "ink", n: 7 });
    s.desktop.send("ping");
    expect(await s.desktop.nextText()).toBe("pong");
    for (const i of [0, 1, 4]) expect(phones[i]!.unread()).toEqual([]);

    // kick: every phone gets "ended", the desktop hears "gone" for each slot (the away one too).
    s.desktop.send({ t: "kick" });
    for (const slot of [1, 2, 3, 4, 5]) expect(await s.desktop.next()).toEqual({ t: "gone", slot });
    for (const i of [0, 1, 2, 4]) {
      expect(await phones[i]!.next()).toEqual({ t: "ended" });
      await phones[i]!.waitClosed();
    }
    // The room and its code stay: a new phone joins slot 1.
    const [newcomer, w] = await joinPhone(relay, s);
    expect(w).toMatchObject({ slot: 1, keep: true });
    expect(await s.desktop.next()).toEqual({ t: "joined", slot: 1 });
    await newcomer.close();
    await s.desktop.close();
  });

  test("a resumed room desktop hears joined for every phone, then left for the away ones", async () => {
    const s = await openDesktop(relay, true);
    const [p1] = await joinPhone(relay, s);
    const [p2, w2] = await joinPhone(relay, s);
    const [p3] = await joinPhone(relay, s);
    for (const slot of [1, 2, 3]) expect(await s.desktop.next()).toEqual({ t: "joined", slot });
    await s.desktop.drop();
    for (const p of [p1, p2, p3]) expect(await p.next()).toEqual({ t: "desktop_away" });
    await p2.drop();
    p1.send({ t: "bye" });

    const d2 = await resumeDesktop(relay, s, true);
    expect(await d2.next()).toMatchObject({ t: "session", code: s.code });
    expect(await d2.next()).toEqual({ t: "joined", slot: 2 });
    expect(await d2.next()).toEqual({ t: "joined", slot: 3 });
    expect(await d2.next()).toEqual({ t: "left", slot: 2 });
    expect(await p3.next()).toEqual({ t: "desktop_back" });

    const back = await openPhone(relay);
    back.send({ t: "rejoin", code: s.code, presume: w2.presume });
    expect(await back.next()).toMatchObject({ t: "welcome", room: true, slot: 2 });
    expect(await d2.next()).toEqual({ t: "back", slot: 2 });
    back.send('{"t":"undo"}');
    expect(await d2.nextText()).toBe('{"t":"phone","s":2,"m":{"t":"undo"}}');

    // A single-mode resume of a room code is not accepted.
    const wrongKind = await resumeDesktop(relay, s, false);
    expect(await wrongKind.next()).toEqual({ t: "error", code: "not_found" });

    d2.send({ t: "end" });
    for (const p of [back, p3]) expect(await p.nextOfType("ended")).toEqual({ t: "ended" });
    await d2.waitClosed();
  });

  test("presenter tools: the offer reaches every present phone and each new one after its welcome; act and spot arrive wrapped", async () => {
    const s = await openDesktop(relay, true);
    const [p1] = await joinPhone(relay, s);
    const [p2] = await joinPhone(relay, s);
    for (const slot of [1, 2]) expect(await s.desktop.next()).toEqual({ t: "joined", slot });
    const offer = '{"t":"offer","slide":true,"act":["start","end"],"spot":true}';
    s.desktop.send({ t: "offer", slide: true, act: ["start", "end"], spot: true });
    for (const p of [p1, p2]) expect(await p.nextText()).toBe(offer);
    const [p3, w3] = await joinPhone(relay, s);
    expect(w3).toMatchObject({ t: "welcome", slot: 3 });
    expect(await p3.nextText()).toBe(offer);
    expect(await s.desktop.next()).toEqual({ t: "joined", slot: 3 });

    p2.send({ t: "act", a: "start", id: "go", at: Date.now() });
    expect(await s.desktop.nextText()).toBe('{"t":"phone","s":2,"m":{"t":"act","id":"go","a":"start"}}');
    expect(await p2.next()).toEqual({ t: "slide_ack", id: "go", ok: true });
    p3.send('{"t":"spot","on":false,"r":0.2}');
    expect(await s.desktop.nextText()).toBe('{"t":"phone","s":3,"m":{"t":"spot","on":false,"r":0.2}}');
    for (const p of [p1, p2, p3]) await p.close();
    await s.desktop.close();
  });

  test("messages for the wrong mode or out of range are ignored", async () => {
    const s = await openDesktop(relay, true);
    const [phone] = await joinPhone(relay, s);
    await s.desktop.nextOfType("joined");
    for (const bad of [
      { t: "ink", n: 2 }, // no slot on the room endpoint
      { t: "ink", s: 6, n: 2 },
      { t: "ink", s: 1, n: -1 },
      { t: "ink", s: 1, n: 1.5 },
      { t: "keep", on: "true" },
    ])
      s.desktop.send(bad);
    s.desktop.send({ t: "ink", s: 1.0, n: 4 });
    expect(await phone.next()).toEqual({ t: "ink", n: 4 });

    const single = await openDesktop(relay, false);
    const [sp] = await joinPhone(relay, single);
    await single.desktop.nextOfType("paired");
    single.desktop.send({ t: "kick" }); // room only
    single.desktop.send({ t: "ink", n: 5 });
    expect(await sp.next()).toEqual({ t: "ink", n: 5 });
    await single.desktop.close();
    await s.desktop.close();
  });
});
