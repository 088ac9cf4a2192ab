// The single endpoint: pairing, forwarding, drops and resumes on both sides, grace times, "end".
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { Client, health, joinPhone, openDesktop, openPhone, resumeDesktop, startRelay, until, type Relay } from "./harness";
import { frame, Raw } from "./raw";

let relay: Relay;
beforeAll(async () => {
  relay = await startRelay(["--phone-grace", "1500", "--desktop-grace", "60000", "--verbose"]);
});
afterAll(async () => {
  await relay?.stop();
});

const SECRET = /^[A-Za-z0-9_-]{22,64}$/;

describe("single session", () => {
  test("pairs a phone, forwards its frames verbatim and passes keep and ink to it", async () => {
    const s = await openDesktop(relay);
    expect(s.code).toMatch(/^\d{6}$/);
    expect(s.token).toMatch(SECRET);
    expect(s.resume).toMatch(SECRET);
    expect(s.resume).not.toBe(s.token);

    const [phone, welcome] = await joinPhone(relay, s);
    expect(welcome).toEqual({
      t: "welcome",
      room: false,
      slot: 1,
      color: "#FF3B30",
      presume: expect.stringMatching(SECRET),
      keep: false,
      ink: 0,
      relay: expect.stringMatching(/^[0-9a-f]{16}$/),
      slide_ms: 1000,
    });
    expect(await s.desktop.next()).toEqual({ t: "paired" });

    const frames = [
      '{"t":"down","seq":0,"x":0.5,"y":0.25,"ts":100}',
      '{"t":"move","seq":1,"x":0.51,"y":0.26,"ts":116}',
      '{ "t" : "up", "seq":2 }',
      '{"t":"slide","id":"a1","dir":"next"}',
      '{"t":"keep","on":true}',
      '{"t":"pad","w":360,"h":560}',
      '{"t":"undo"}',
      '{"t":"clear_ink","extra":[1,{"x":null}]}',
    ];
    for (const f of frames) phone.send(f);
    for (const f of frames) expect(await s.desktop.nextText()).toBe(f);

    s.desktop.send({ t: "keep", on: true });
    s.desktop.send({ t: "ink", n: 3 });
    expect(await phone.next()).toEqual({ t: "keep", on: true });
    expect(await phone.next()).toEqual({ t: "ink", n: 3 });

    s.desktop.send("ping");
    phone.send("ping");
    expect(await s.desktop.nextText()).toBe("pong");
    expect(await phone.nextText()).toBe("pong");

    // A later phone sees the stored keep in its welcome; but this session is taken.
    const [second, refused] = await joinPhone(relay, s);
    expect(refused).toEqual({ t: "error", code: "taken" });
    await second.waitClosed();
    await phone.close();
    await s.desktop.close();
  });

  test("a phone that drops and rejoins with its presume is reported left and back", async () => {
    const s = await openDesktop(relay);
    const [phone, welcome] = await joinPhone(relay, s);
    await s.desktop.nextOfType("paired");
    await phone.drop();
    expect(await s.desktop.next()).toEqual({ t: "peer_left" });

    const wrong = await openPhone(relay);
    wrong.send({ t: "rejoin", code: s.code, presume: "A".repeat(22) });
    expect(await wrong.next()).toEqual({ t: "error", code: "not_found" });

    const back = await openPhone(relay);
    back.send({ t: "rejoin", code: s.code, presume: welcome.presume });
    const again = await back.next();
    expect(again).toMatchObject({ t: "welcome", room: false, slot: 1 });
    expect(again.presume).not.toBe(welcome.presume);
    expect(await s.desktop.next()).toEqual({ t: "peer_back" });
    back.send('{"t":"move","seq":9,"x":0,"y":1,"ts":5}');
    expect(await s.desktop.nextText()).toBe('{"t":"move","seq":9,"x":0,"y":1,"ts":5}');

    // The old presume was replaced by the new one.
    const stale = await openPhone(relay);
    stale.send({ t: "rejoin", code: s.code, presume: welcome.presume });
    expect(await stale.next()).toEqual({ t: "error", code: "not_found" });
    await back.close();
    await s.desktop.close();
  });

  test("a phone whose last word and end of stream arrive together is reported away at once", async () => {
    const s = await openDesktop(relay);
    const join = frame(1, JSON.stringify({ t: "join", code: s.code, token: s.token }));
    const raw = await Raw.open(relay, "/ws/phone", { Origin: relay.origin }, join);
    expect(JSON.parse((await raw.next()).payload.toString())).toMatchObject({ t: "welcome" });
    await s.desktop.nextOfType("paired");
    // The frame and the FIN wait together (a locked phone's "sleep", then its network gone, while
    // the relay is busy): the relay reads both in one go.
    relay.proc.kill("SIGSTOP");
    try {
      raw.sock.end(frame(1, '{"t":"sleep"}'));
      await new Promise((r) => setTimeout(r, 200));
    } finally {
      relay.proc.kill("SIGCONT");
    }
    expect(await s.desktop.next(3000)).toEqual({ t: "peer_left" });
    s.desktop.send({ t: "end" });
    await s.desktop.waitClosed();
  });

  test("a phone that stays away past its grace time is gone, and the slot is free again", async () => {
    const s = await openDesktop(relay);
    const [phone, welcome] = await joinPhone(relay, s);
    await s.desktop.nextOfType("paired");
    await phone.drop();
    expect(await s.desktop.next()).toEqual({ t: "peer_left" });
    expect(await s.desktop.next()).toEqual({ t: "peer_gone" });
    const late = await openPhone(relay);
    late.send({ t: "rejoin", code: s.code, presume: welcome.presume });
    expect(await late.next()).toEqual({ t: "error", code: "not_found" });

    const [next, nextWelcome] = await joinPhone(relay, s);
    expect(nextWelcome).toMatchObject({ t: "welcome", slot: 1 });
    expect(await s.desktop.next()).toEqual({ t: "paired" });
    next.send({ t: "bye" });
    expect(await s.desktop.next()).toEqual({ t: "peer_gone" });
    await next.waitClosed();
    await s.desktop.close();
  });

  test("a desktop that resumes gets the same code with new secrets, then the phone's state", async () => {
    const s = await openDesktop(relay);
    const [phone] = await joinPhone(relay, s);
    await s.desktop.nextOfType("paired");
    await s.desktop.drop();
    expect(await phone.next()).toEqual({ t: "desktop_away" });
    // While the desktop is away the phone's input is not queued for it.
    phone.send('{"t":"move","seq":1,"x":0.1,"y":0.1,"ts":1}');

    const d2 = await resumeDesktop(relay, s);
    const session = await d2.next();
    expect(session.t).toBe("session");
    expect(session.code).toBe(s.code);
    expect(session.token).not.toBe(s.token);
    expect(session.resume).not.toBe(s.resume);
    expect(await d2.next()).toEqual({ t: "paired" });
    expect(await phone.next()).toEqual({ t: "desktop_back" });
    phone.send('{"t":"move","seq":2,"x":0.2,"y":0.2,"ts":2}');
    expect(await d2.nextText()).toBe('{"t":"move","seq":2,"x":0.2,"y":0.2,"ts":2}');

    // The old resume value and the old token are spent.
    const d3 = await resumeDesktop(relay, s);
    expect(await d3.next()).toEqual({ t: "error", code: "not_found" });
    await d3.waitClosed();
    const [late, refused] = await joinPhone(relay, s);
    expect(refused).toEqual({ t: "error", code: "not_found" });
    await late.waitClosed();

    // The phone goes while the desktop is away: the next resume reports it gone.
    const s2 = { ...s, resume: session.resume as string };
    await d2.drop();
    expect(await phone.next()).toEqual({ t: "desktop_away" });
    await phone.drop();
    await until(async () => (await health(relay)).phones === 0, 10_000, "the phone's grace to run out");
    const d5 = await resumeDesktop(relay, s2);
    expect(await d5.next()).toMatchObject({ t: "session", code: s.code });
    expect(await d5.next()).toEqual({ t: "peer_gone" });
    await d5.close();
  });

  test("a resumed desktop hears an away phone as paired, then peer_left", async () => {
    const slow = await startRelay(["--phone-grace", "60000"]);
    try {
      const s = await openDesktop(slow);
      const [phone] = await joinPhone(slow, s);
      await s.desktop.nextOfType("paired");
      await s.desktop.drop();
      await phone.drop();
      const d2 = await resumeDesktop(slow, s);
      expect(await d2.next()).toMatchObject({ t: "session", code: s.code });
      expect(await d2.next()).toEqual({ t: "paired" });
      expect(await d2.next()).toEqual({ t: "peer_left" });
    } finally {
      await slow.stop();
    }
  });

  test("a phone that joins while the desktop is away is told so and reported on resume", async () => {
    const s = await openDesktop(relay);
    await s.desktop.drop();
    const [phone, welcome] = await joinPhone(relay, s);
    expect(welcome).toMatchObject({ t: "welcome", slot: 1 });
    expect(await phone.next()).toEqual({ t: "desktop_away" });
    const d2 = await resumeDesktop(relay, s);
    expect(await d2.next()).toMatchObject({ t: "session", code: s.code });
    expect(await d2.next()).toEqual({ t: "paired" });
    expect(await phone.next()).toEqual({ t: "desktop_back" });
    await d2.close();
  });

  test("a desktop that stays away past its grace time ends the session: expired, not_found", async () => {
    const relay = await startRelay(["--desktop-grace", "300"]);
    try {
      const s = await openDesktop(relay);
      const [phone, welcome] = await joinPhone(relay, s);
      await s.desktop.nextOfType("paired");
      await s.desktop.drop();
      expect(await phone.next()).toEqual({ t: "desktop_away" });
      expect(await phone.next()).toEqual({ t: "ended", reason: "expired" });
      await phone.waitClosed();

      const d2 = await resumeDesktop(relay, s);
      expect(await d2.next()).toEqual({ t: "error", code: "expired" });
      await d2.waitClosed();
      const rejoin = await openPhone(relay);
      rejoin.send({ t: "rejoin", code: s.code, presume: welcome.presume });
      expect(await rejoin.next()).toEqual({ t: "error", code: "expired" });
      // A guess without the right secret learns nothing about the code.
      const guess = await resumeDesktop(relay, { ...s, resume: "B".repeat(22) });
      expect(await guess.next()).toEqual({ t: "error", code: "not_found" });
      const unknown = await Client.open(`${relay.ws}/ws/desktop?code=abc&resume=x`);
      expect(await unknown.next()).toEqual({ t: "error", code: "not_found" });
    } finally {
      await relay.stop();
    }
  });

  test('"end" closes the phone with "ended" and the desktop socket', async () => {
    const s = await openDesktop(relay);
    const [phone] = await joinPhone(relay, s);
    await s.desktop.nextOfType("paired");
    s.desktop.send({ t: "end" });
    expect(await phone.next()).toEqual({ t: "ended" });
    await phone.waitClosed();
    await s.desktop.waitClosed();
    const [late, refused] = await joinPhone(relay, s);
    expect(refused).toEqual({ t: "error", code: "ended" });
    await late.waitClosed();
    // A fresh connection is a new session with another code.
    const n = await openDesktop(relay);
    expect(n.code).not.toBe(s.code);
    await n.desktop.close();
  });

  test("presenter tools: the offer follows every welcome, actions are answered like slide presses, spot is forwarded", async () => {
    const s = await openDesktop(relay);
    const offer = '{"t":"offer","slide":true,"act":["black","white","start","start_here","end"],"spot":true}';
    // Sent before any phone is there: kept for the phone that joins.
    s.desktop.send('{"t":"offer", "slide":true, "spot":true, "act":["black","white","start","start_here","end"]}');
    const [phone, welcome] = await joinPhone(relay, s);
    expect(welcome.t).toBe("welcome");
    expect(await phone.nextText()).toBe(offer);
    await s.desktop.nextOfType("paired");

    phone.send({ t: "act", a: "black", id: "k1", at: Date.now() });
    expect(await s.desktop.nextText()).toBe('{"t":"act","id":"k1","a":"black"}');
    expect(await phone.next()).toEqual({ t: "slide_ack", id: "k1", ok: true });
    // Without the phone's time, with an unknown action, or five seconds late: never delivered.
    phone.send({ t: "act", a: "white", id: "k2" });
    phone.send({ t: "act", a: "reboot", id: "k3", at: Date.now() });
    phone.send({ t: "act", a: "end", id: "k4", at: Date.now() - 5000 });
    expect(await phone.next()).toEqual({ t: "slide_ack", id: "k4", ok: false });
    const spot = '{"t":"spot","on":true,"r":0.15}';
    phone.send(spot);
    expect(await s.desktop.nextText()).toBe(spot);

    // A malformed offer is ignored; a new one reaches the phone at once.
    s.desktop.send({ t: "offer", slide: true, act: ["black", "beep"], spot: true });
    s.desktop.send({ t: "offer", slide: false, act: [], spot: false });
    expect(await phone.nextText()).toBe('{"t":"offer","slide":false,"act":[],"spot":false}');

    // The desktop away: the phone that comes back hears the kept offer, then that it is away.
    await s.desktop.drop();
    expect(await phone.next()).toEqual({ t: "desktop_away" });
    await phone.drop();
    const back = await openPhone(relay);
    back.send({ t: "rejoin", code: s.code, presume: welcome.presume });
    expect(await back.next()).toMatchObject({ t: "welcome", slot: 1 });
    expect(await back.nextText()).toBe('{"t":"offer","slide":false,"act":[],"spot":false}');
    expect(await back.next()).toEqual({ t: "desktop_away" });
    back.send({ t: "act", a: "white", id: "k5", at: Date.now() });
    expect(await back.next()).toEqual({ t: "slide_ack", id: "k5", ok: false });
    await back.close();
  });

  test("the log never shows a code, token or resume value", async () => {
    const s = await openDesktop(relay);
    const [phone, welcome] = await joinPhone(relay, s);
    await s.desktop.nextOfType("paired");
    await phone.drop();
    await s.desktop.nextOfType("peer_left");
    const log = relay.stderr();
    expect(log).toContain("session #"); // verbose logging is on
    for (const secret of [s.code, s.token, s.resume, welcome.presume as string]) expect(log).not.toContain(secret);
    expect(relay.stdout()).not.toContain(s.code);
    await s.desktop.close();
  });

  test("--show-codes prints each new pairing code on standard output, and nothing else of the session", async () => {
    const own = await startRelay(["--show-codes"]);
    try {
      const first = await openDesktop(own);
      const second = await openDesktop(own);
      await until(() => own.stdout().includes(second.code));
      const lines = own.stdout().split("\n").filter((l) => l.includes("pairing code"));
      expect(lines).toEqual([`zestrel-relay: pairing code ${first.code}`, `zestrel-relay: pairing code ${second.code}`]);
      for (const secret of [first.token, first.resume, second.token]) expect(own.stdout()).not.toContain(secret);
      await first.desktop.close();
      await second.desktop.close();
    } finally {
      await own.stop();
    }
  });
});
