// A whole talk on one pairing: the phone page in Chromium (touch emulation) against the real relay,
// behind a network the test can take down. Time is scaled: the relay keeps a vanished phone for
// 1/60 of its default (333 ms for 20 s) and a sleeping one for 1/60 of its default (20 s for 20
// min), so a lock of 45 s, 3 min or 15 min is one of 0.75 s, 3 s or 15 s here. The page's own
// timing (back-off, heartbeat, press answers) runs at its real speed.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser } from "playwright-core";
import { launchChromium } from "../../../ui/tests/support/browser";
import { Desktop, relayBinary, until } from "./harness";
import { PhoneNetwork, PhonePage, RelayProcess } from "./talk-harness";

const binary = relayBinary();
if (!binary) console.warn("talk tests skipped: the relay is not built (bash scripts/build.sh, or set ZESTREL_RELAY_BIN)");

const SCALE = 60;
const ms = (realMs: number) => Math.round(realMs / SCALE);

type Pairing = { desktop: Desktop; phone: PhonePage; room: boolean };

/** A relay behind the phone's network, and the browser the phones run in. */
class Rig {
  browser!: Browser;
  net = new PhoneNetwork();
  relay!: RelayProcess;

  async start(args: string[]): Promise<void> {
    await this.net.listen();
    this.relay = new RelayProcess(binary!, this.net.base, ["--max-conns-per-addr", "1000", ...args]);
    await this.relay.start();
    this.net.target = this.relay.port;
    this.browser = await launchChromium();
  }

  async stop(): Promise<void> {
    await this.browser?.close();
    await this.relay?.kill();
    await this.net.close();
  }
}

async function pairUp(rig: Rig, room = false): Promise<Pairing> {
  const desktop = await Desktop.open(rig.relay.wsBase, room ? "/ws/room/desktop" : "/ws/desktop");
  const phone = await PhonePage.open(rig.browser, `${rig.net.base}/p/${desktop.session.code}/${desktop.session.token}`);
  await desktop.next(room ? "joined" : "paired");
  await phone.waitState("connected");
  return { desktop, phone, room };
}

async function release(p: Pairing): Promise<void> {
  p.desktop.close();
  await p.phone.close();
}

/** The desktop's view of the phone since `from`: its events, without the phone's messages. */
function events(p: Pairing, from: number): string[] {
  const names = p.room ? ["joined", "left", "back", "gone"] : ["paired", "peer_left", "peer_back", "peer_gone"];
  return p.desktop.frames
    .slice(from)
    .filter((f) => names.includes(f.t as string))
    .map((f) => (p.room ? `${f.t as string} ${f.slot as number}` : (f.t as string)));
}

/** Taps "next" with a real touch and gives the relay's answer to that press. */
async function press(p: Pairing): Promise<{ id: string; ok: boolean | undefined }> {
  const from = p.phone.frames.length;
  await p.phone.page.tap("#next");
  const sent = await until("the press to go out", () => p.phone.of("slide", "out", from)[0]);
  const id = sent.id as string;
  const ack = await until(
    "the press's answer, or the time the page waits for one",
    () => p.phone.of("slide_ack", "in", from).find((a) => a.id === id) ?? (Date.now() - p.phone.frames[from]!.at > 3000 ? null : undefined),
    10_000,
  ).catch(() => null);
  return { id, ok: ack ? (ack.ok as boolean) : undefined };
}

describe.skipIf(!binary)("one pairing for a whole talk", { timeout: 120_000 }, () => {
  const rig = new Rig();
  const net = rig.net;
  // A sleeping phone is kept 30 (scaled) minutes here: the longest lock is 15, and the steps around
  // it run at real speed, slower on a loaded machine.
  beforeAll(() => rig.start(["--phone-grace", String(ms(20_000)), "--phone-sleep-grace", String(ms(30 * 60_000))]));
  afterAll(() => rig.stop());

  async function lockedFor(p: Pairing, realMs: number): Promise<number> {
    const from = p.desktop.frames.length;
    await p.phone.lock();
    let unlocked = 0;
    try {
      await until("the relay to hear that the phone sleeps", () => p.phone.of("sleep", "out").length > 0);
      net.down();
      await p.desktop.next(p.room ? "left" : "peer_left", from);
      await new Promise((r) => setTimeout(r, ms(realMs)));
    } finally {
      // Whatever happened, the next test finds the network up and the screen on.
      net.up();
      unlocked = Date.now();
      await p.phone.unlock();
    }
    await p.phone.waitState("connected").catch(async (err: Error) => {
      const seen = p.phone.frames.slice(-20).map((f) => `${f.dir} ${f.text}`);
      throw new Error(`${err.message} (state ${await p.phone.state()}; last frames: ${seen.join(" | ")}; desktop: ${JSON.stringify(p.desktop.frames.slice(from))})`);
    });
    await p.desktop.next(p.room ? "back" : "peer_back", from).catch((err: Error) => {
      throw new Error(`${err.message} (desktop: ${JSON.stringify(p.desktop.frames.slice(from))})`);
    });
    const took = Date.now() - unlocked;
    expect(events(p, from)).toEqual(p.room ? ["left 1", "back 1"] : ["peer_left", "peer_back"]);
    return took;
  }

  test.each([
    ["45 s in a single session", 45_000, false],
    ["3 min in a room", 3 * 60_000, true],
    ["15 min in a single session", 15 * 60_000, false],
  ])("a phone locked for %s comes back to its slot by itself", async (_name, realMs, room) => {
    const p = await pairUp(rig, room);
    const took = await lockedFor(p, realMs);
    // How fast is a figure to read, not a pass mark: these machines are shared and noisy.
    console.info(`locked ${realMs / 60_000} min: back in its slot ${took} ms after the network and screen returned`);
    const { ok } = await press(p);
    expect(ok).toBe(true);
    expect(p.desktop.of("slide")).toHaveLength(1);
    await release(p);
  });

  test("a link that is not valid gets the phone page itself, which says so", async () => {
    const page = await rig.browser.newPage();
    const res = await page.goto(`${net.base}/p/12345`);
    expect(res?.status()).toBe(404);
    await until("the page's own verdict", async () => (await page.evaluate(() => document.getElementById("app")?.dataset.state)) === "bad_link");
    expect(await page.locator("#notice-title").textContent()).toBe("Tento odkaz nie je platný.");
    await page.close();
  });

  test("the scaled grace is real: a phone that vanished without a word loses its slot in that time", async () => {
    const p = await pairUp(rig);
    const from = p.desktop.frames.length;
    net.down();
    await p.desktop.next("peer_gone", from);
    net.up();
    await release(p);
  });

  test("a reload and a way back and forth keep the slot: leaving the page is no goodbye", async () => {
    const p = await pairUp(rig, true);
    let from = p.desktop.frames.length;
    await p.phone.page.reload();
    await p.phone.waitState("connected");
    await p.desktop.next("back", from);
    expect(events(p, from)).toEqual(["left 1", "back 1"]);
    expect(p.phone.of("bye", "out")).toEqual([]);
    expect(p.phone.of("rejoin", "out").length).toBeGreaterThan(0);
    // The resume value is in the page's session storage, never in its address.
    const url = p.phone.page.url();
    const stored = await p.phone.page.evaluate(() => sessionStorage.getItem("zestrel.link"));
    const presume = (JSON.parse(stored!) as { presume: string }).presume;
    expect(url).not.toContain(presume);

    from = p.desktop.frames.length;
    await p.phone.page.goto(`${net.base}/`);
    await p.desktop.next("left", from);
    await p.phone.page.goBack();
    await p.phone.waitState("connected");
    await p.desktop.next("back", from);
    expect(events(p, from)).toEqual(["left 1", "back 1"]);
    expect((await press(p)).ok).toBe(true);
    await release(p);
  });
});

// The network switch, the stall and the restart at the relay's real grace times.
describe.skipIf(!binary)("through network trouble", { timeout: 120_000 }, () => {
  const rig = new Rig();
  const net = rig.net;
  beforeAll(() => rig.start([]));
  afterAll(() => rig.stop());

  test("a network switch: the phone is back in its slot once the network returns", async () => {
    const p = await pairUp(rig);
    const from = p.desktop.frames.length;
    net.down();
    await until("the phone to notice", async () => (await p.phone.state()) !== "connected");
    // Wi-Fi gone, mobile data not yet there: three seconds without a network.
    await new Promise((r) => setTimeout(r, 3000));
    net.up();
    const back = Date.now();
    await p.desktop.next("peer_back", from);
    await p.phone.waitState("connected");
    console.info(`network switch: back in its slot ${Date.now() - back} ms after the network returned`);
    expect(events(p, from)).toEqual(["peer_left", "peer_back"]);
    await release(p);
  });

  test("a press made while the relay stalls fails and never arrives later; the next one goes through", async () => {
    const p = await pairUp(rig);
    rig.relay.signal("SIGSTOP");
    let stalled: Awaited<ReturnType<typeof press>>;
    try {
      await new Promise((r) => setTimeout(r, 300));
      stalled = await press(p);
    } finally {
      await new Promise((r) => setTimeout(r, 1000));
      rig.relay.signal("SIGCONT");
    }
    expect(stalled.ok).not.toBe(true);
    await p.phone.waitState("connected");
    // Whatever the stalled relay still reads of that press, the desktop never gets it.
    await new Promise((r) => setTimeout(r, 2000));
    expect(p.desktop.of("slide").map((s) => s.id)).not.toContain(stalled.id);
    expect(p.phone.of("slide_ack", "in").filter((a) => a.id === stalled.id && a.ok === true)).toEqual([]);
    const next = await press(p);
    expect(next.ok).toBe(true);
    await until("the press at the desktop", () => p.desktop.of("slide").some((s) => s.id === next.id));
    expect(p.desktop.of("slide").map((s) => s.id)).toEqual([next.id]);
    await release(p);
  });

  test("after a relay restart the phone says the relay restarted, never that the code is wrong", async () => {
    const p = await pairUp(rig);
    await rig.relay.kill();
    await p.phone.waitState("reconnecting");
    await rig.relay.start();
    net.target = rig.relay.port;
    await p.phone.waitState("relay_down");
    const refusal = p.phone.of("error", "in").at(-1);
    expect(refusal).toEqual({ t: "error", code: "not_found", restarted: true });
    expect(await p.phone.state()).toBe("relay_down");
    await release(p);
  });
});

describe.skipIf(!binary)("a desktop that starts afresh", { timeout: 60_000 }, () => {
  test("a phone coming back to the session its single desktop gave up hears it ended", async () => {
    const net = new PhoneNetwork();
    await net.listen();
    const relay = new RelayProcess(binary!, net.base, ["--phone-grace", "300", "--phone-sleep-grace", "300"]);
    await relay.start();
    net.target = relay.port;
    const browser = await launchChromium();
    try {
      const desktop = await Desktop.open(relay.wsBase);
      const phone = await PhonePage.open(browser, `${net.base}/p/${desktop.session.code}/${desktop.session.token}`);
      await phone.waitState("connected");
      await desktop.next("paired");
      await phone.lock();
      await until("the phone's word that it sleeps", () => phone.of("sleep", "out").length > 0);
      net.down();
      await until(
        `peer_gone at the desktop; desktop ${JSON.stringify(desktop.frames)}; phone ${phone.frames.map((f) => `${f.dir} ${f.text}`).join(" | ")}`,
        () => desktop.of("peer_gone").length > 0,
      );
      // The desktop page's answer to peer_gone: end the old session, then open a fresh one.
      desktop.send({ t: "end" });
      const fresh = await Desktop.open(relay.wsBase);
      net.up();
      await phone.unlock();
      await phone.waitState("ended");
      expect(fresh.of("paired")).toEqual([]);
      fresh.close();
    } finally {
      await browser.close();
      await relay.kill();
      await net.close();
    }
  });
});
