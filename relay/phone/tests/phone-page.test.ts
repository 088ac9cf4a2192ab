// The phone page in Chromium with touch emulation, against the real relay binary.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { GestureTracker } from "../../../ui/src/overlay/gesture-tracker";
import { InkStrokes } from "../../../ui/src/overlay/ink-strokes";
import { LaserEngine } from "../../../ui/src/overlay/laser-engine";
import { Desktop, Phones, RelayUnderTest, relayBinary, until, type Json, type Touch } from "./harness";

const binary = relayBinary();
if (!binary) {
  console.warn("phone page tests skipped: the relay is not built (build/relay/zestrel-relay; `bash scripts/build.sh` builds it, or set ZESTREL_RELAY_BIN)");
}

const relay = new RelayUnderTest();
const phones = new Phones();

async function padBox(page: Page) {
  const box = await page.locator("#pad").boundingBox();
  if (!box) throw new Error("the pad is not shown");
  return box;
}

const statusText = (page: Page) => page.locator("#status-text").textContent();

// Generous limits: Chromium and the relay share two busy cores with other work.
describe.skipIf(!binary)("phone page against the relay", { timeout: 120_000 }, () => {
  beforeAll(async () => {
    // A long phone grace time, so that only a bye can make a phone gone within a test.
    await relay.start(binary!, ["--max-conns-per-addr", "1000", "--phone-grace", "120000"]);
    await phones.launch();
  });
  afterAll(async () => {
    await phones.close();
    await relay.stop();
  });

  test("a touch on the pad reaches the desktop as down, moves and up; the pad size comes first", async () => {
    const desktop = await Desktop.open(relay.wsBase);
    const { code, token } = desktop.session;
    const { page, touch } = await phones.open(`${relay.base}/p/${code}/${token}`);
    await desktop.next("paired");
    await until("the connected state", async () => (await statusText(page)) === "Pripojené");

    // A first-time phone is shown the drawing gesture until its first touch.
    await until("the gesture demonstration", () => page.locator("#gesture-hint").isVisible());
    expect(await page.locator("#pad-hint").textContent()).toContain("Ukáž, zdvihni prst, ťukni a hneď ťahaj");

    const box = await padBox(page);
    const [pad] = await desktop.next("pad");
    expect(pad!.w).toBeCloseTo(box.width, 0);
    expect(pad!.h).toBeCloseTo(box.height, 0);
    expect(desktop.of("down")).toHaveLength(0);

    // Down at a quarter of the pad, a few moves to the right, and out past its right edge.
    const from = desktop.frames.length;
    const x0 = box.x + box.width * 0.25;
    const y0 = box.y + box.height * 0.5;
    await touch.start(x0, y0);
    for (let i = 1; i <= 5; i++) await touch.move(x0 + i * 20, y0);
    await touch.move(box.x + box.width + 40, y0 - box.height * 0.25);
    await touch.end();
    const [up] = await desktop.next("up", from);
    expect(await page.locator("#gesture-hint").isHidden()).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem("zestrel.phone.gestureHintSeen"))).toBe("1");

    const touches = desktop.frames.slice(from).filter((f) => ["down", "move", "up"].includes(f.t as string));
    expect(touches[0]!.t).toBe("down");
    expect(touches.at(-1)).toBe(up);
    const moves = touches.filter((f) => f.t === "move");
    expect(moves.length).toBeGreaterThanOrEqual(1);
    const seqs = touches.map((f) => f.seq as number);
    for (let i = 1; i < seqs.length; i++) expect(seqs[i]!).toBeGreaterThan(seqs[i - 1]!);
    for (const f of touches) {
      expect(f.ts as number).toBeGreaterThanOrEqual(0);
      if (f.t === "up") continue;
      expect(f.x as number).toBeGreaterThanOrEqual(0);
      expect(f.x as number).toBeLessThanOrEqual(1);
      expect(f.y as number).toBeGreaterThanOrEqual(0);
      expect(f.y as number).toBeLessThanOrEqual(1);
    }
    expect(touches[0]!.x).toBeCloseTo(0.25, 2);
    expect(touches[0]!.y).toBeCloseTo(0.5, 2);
    // The last move was outside the pad: held at the right edge.
    expect(moves.at(-1)!.x).toBe(1);
    expect(moves.at(-1)!.y).toBeCloseTo(0.25, 2);

    // A resize sends the new size.
    const padsBefore = desktop.of("pad").length;
    await page.setViewportSize({ width: 780, height: 390 });
    const pads = await desktop.next("pad", 0, padsBefore + 1);
    const rotated = await padBox(page);
    expect(pads.at(-1)!.w).toBeCloseTo(rotated.width, 0);
    expect(pads.at(-1)!.h).toBeCloseTo(rotated.height, 0);

    // The page does not scroll or zoom under the finger.
    expect(await page.evaluate(() => [getComputedStyle(document.getElementById("pad")!).touchAction, window.scrollY, visualViewport!.scale])).toEqual(["none", 0, 1]);
    expect(await page.locator('meta[name="viewport"]').getAttribute("content")).toContain("user-scalable=no");

    await page.context().close();
    desktop.close();
  });

  test("the pages name a favicon and a web app manifest, and the relay serves them", async () => {
    const manifest = await fetch(`${relay.base}/manifest.webmanifest`);
    expect(manifest.headers.get("content-type")).toBe("application/manifest+json");
    const m = (await manifest.json()) as { name: string; start_url: string; icons: Array<{ src: string; sizes: string }> };
    expect(m.name).toBe("Zestrel");
    expect(m.start_url).toBe("/");
    for (const icon of [...m.icons.map((i) => i.src), "/favicon.png"]) {
      const r = await fetch(relay.base + icon);
      expect(r.status, icon).toBe(200);
      expect(r.headers.get("content-type")).toBe("image/png");
    }
  });

  test("slide buttons, the keep switch, undo and clear ink send their messages; ink and keep follow the desktop", async () => {
    const desktop = await Desktop.open(relay.wsBase);
    const { code, token } = desktop.session;
    const { page } = await phones.open(`${relay.base}/p/${code}/${token}`);
    await desktop.next("paired");
    await until("the connected state", async () => (await statusText(page)) === "Pripojené");

    const next = page.getByRole("button", { name: "Ďalej" });
    const prev = page.getByRole("button", { name: "Späť" });
    await next.tap();
    await next.tap();
    await prev.tap();
    const slides = await desktop.next("slide", 0, 3);
    expect(slides.map((s) => s.dir)).toEqual(["next", "next", "prev"]);
    const ids = slides.map((s) => s.id as string);
    expect(new Set(ids).size).toBe(3);
    for (const id of ids) expect(id.length).toBeGreaterThanOrEqual(1), expect(id.length).toBeLessThanOrEqual(64);

    const keep = page.getByRole("switch", { name: "Ponechať laser na obrazovke" });
    expect(await keep.getAttribute("aria-checked")).toBe("false");
    await keep.tap();
    expect((await desktop.next("keep"))[0]).toEqual({ t: "keep", on: true });
    expect(await keep.getAttribute("aria-checked")).toBe("true");
    // The desktop has the last word.
    desktop.send({ t: "keep", on: false });
    await until("the switch to follow the desktop", async () => (await keep.getAttribute("aria-checked")) === "false");

    const undo = page.getByRole("button", { name: "Vrátiť čiaru" });
    const clear = page.getByRole("button", { name: "Zmazať kresbu" });
    expect(await undo.isDisabled()).toBe(true); // nothing drawn yet
    desktop.send({ t: "ink", n: 3 });
    await until("the ink count", async () => (await page.locator("#ink").textContent()) === "Kresba: 3 čiary");
    await undo.tap();
    await desktop.next("undo");
    await clear.tap();
    await desktop.next("clear_ink");
    desktop.send({ t: "ink", n: 1 });
    await until("the ink count", async () => (await page.locator("#ink").textContent()) === "Kresba: 1 čiara");

    // Closing the page is no goodbye (a reload looks the same): the phone is away, not gone.
    await page.close({ runBeforeUnload: true });
    await desktop.next("peer_left");
    expect(desktop.of("peer_gone")).toHaveLength(0);

    await page.context().close();
    desktop.close();
  });

  test("a room: each phone shows its slot colour and its touches arrive with its slot", async () => {
    const desktop = await Desktop.open(relay.wsBase, "/ws/room/desktop");
    const { code, token } = desktop.session;
    const first = await phones.open(`${relay.base}/p/${code}/${token}`);
    await desktop.next("joined");
    const second = await phones.open(`${relay.base}/p/${code}/${token}`);
    await desktop.next("joined", 0, 2);

    const swatch = (page: Page) =>
      until("the room colour", () => page.evaluate(() => {
        const me = document.getElementById("me")!;
        return me.hidden ? undefined : [getComputedStyle(me.querySelector(".swatch")!).backgroundColor, me.textContent];
      }));
    expect(await swatch(first.page)).toEqual(["rgb(255, 59, 48)", "Tvoja farba · prezentujúci 1"]);
    expect(await swatch(second.page)).toEqual(["rgb(10, 132, 255)", "Tvoja farba · prezentujúci 2"]);

    const box = await padBox(second.page);
    await second.touch.start(box.x + 10, box.y + 10);
    await second.touch.end();
    const [down] = await desktop.next("down");
    expect(down!.s).toBe(2);
    await desktop.next("up");

    // The room's ink count goes to its own phone only.
    desktop.send({ t: "ink", s: 2, n: 5 });
    await until("the ink count", async () => (await second.page.locator("#ink").textContent()) === "Kresba: 5 čiar");
    expect(await first.page.locator("#ink").textContent()).toBe("Kresba: 0 čiar");

    await first.context.close();
    await second.context.close();
    desktop.close();
  });

  test("states: desktop away and back, a dropped phone rejoins, the end", async () => {
    let desktop = await Desktop.open(relay.wsBase);
    const { code, token, resume } = desktop.session;
    const { page, touch } = await phones.open(`${relay.base}/p/${code}/${token}`);
    await desktop.next("paired");
    await until("the connected state", async () => (await statusText(page)) === "Pripojené");

    desktop.close();
    await until("the desktop-away state", async () => (await statusText(page)) === "Čakám na počítač…");
    desktop = await Desktop.open(`${relay.wsBase}`, `/ws/desktop?code=${code}&resume=${resume}`);
    await until("the connected state", async () => (await statusText(page)) === "Pripojené");

    // The phone's connection drops; it comes back by itself and carries on with growing seq.
    const box = await padBox(page);
    await touch.start(box.x + 50, box.y + 50);
    await touch.end();
    const [before] = await desktop.next("up");
    relay.proxy.cut();
    await desktop.next("peer_left");
    await desktop.next("peer_back");
    await until("the connected state", async () => (await statusText(page)) === "Pripojené");
    const from = desktop.frames.length;
    await touch.start(box.x + 60, box.y + 60);
    await touch.end();
    const [down] = await desktop.next("down", from);
    expect(down!.seq as number).toBeGreaterThan(before!.seq as number);

    desktop.send({ t: "end" });
    await until("the ended state", async () => (await page.locator("#notice-title").textContent()) === "Počítač ukončil spojenie.");
    expect(await page.locator("#notice").isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "Ďalej" }).isDisabled()).toBe(true);

    await page.context().close();
    desktop.close();
  });

  test("the drawing gesture the pad teaches draws on the computer, and the pad shows the computer's mode", async () => {
    const desktop = await Desktop.open(relay.wsBase);
    const { code, token } = desktop.session;
    const { page, touch } = await phones.open(`${relay.base}/p/${code}/${token}`);
    await desktop.next("paired");
    await until("the connected state", async () => (await statusText(page)) === "Pripojené");
    const box = await padBox(page);
    const at = (u: number, v: number): [number, number] => [box.x + u * box.width, box.y + v * box.height];
    const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));
    const mode = () => page.locator("#mode").getAttribute("data-mode");
    let sentUps = 0;
    const point = async (t: Touch) => {
      await t.start(...at(0.3, 0.6));
      for (let i = 1; i <= 4; i++) await t.move(...at(0.3 + i * 0.04, 0.6 - i * 0.02));
      await t.end();
      sentUps++;
    };
    const tap = async (t: Touch) => {
      await t.start(...at(0.46, 0.52));
      await t.end();
      sentUps++;
    };
    /** Touch and drag; the mode the pad shows while the finger is still down. */
    const drag = async (t: Touch) => {
      await t.start(...at(0.46, 0.52));
      for (let i = 1; i <= 6; i++) await t.move(...at(0.46 + i * 0.05, 0.52 - i * 0.03));
      const shown = await mode();
      await t.end();
      sentUps++;
      return shown;
    };

    // The computer's own recogniser over the frames it received, in the order they came.
    const [pad] = await desktop.next("pad");
    const ink = new InkStrokes();
    const tracker = new GestureTracker(new LaserEngine(), ink);
    tracker.setPad(pad!.w as number, pad!.h as number);
    let replayed = 0;
    const strokesOnComputer = async () => {
      await until("every up at the desktop", () => desktop.of("up").length >= sentUps);
      for (const f of desktop.frames.slice(replayed)) {
        const ts = f.ts as number;
        const view = { w: 1920, h: 1080 };
        if (f.t === "down") tracker.down(f.x as number, f.y as number, ts, ts, view);
        else if (f.t === "move") tracker.move(f.x as number, f.y as number, ts, ts, view);
        else if (f.t === "up") tracker.up(ts, ts);
      }
      replayed = desktop.frames.length;
      return ink.count;
    };

    const cases: Array<{ what: string; steps: (t: Touch) => Promise<string | null>; strokes: number; shown: string }> = [
      {
        what: "taught: point, lift, tap, then at once touch and drag",
        steps: async (t) => (await point(t), await pause(300), await tap(t), drag(t)),
        strokes: 1,
        shown: "drawing",
      },
      {
        what: "from rest, a tap is the pointing: tap, tap, drag",
        steps: async (t) => (await tap(t), await tap(t), drag(t)),
        strokes: 1,
        shown: "drawing",
      },
      {
        // The former hint ("tap twice, then drag") right after pointing: the first tap already
        // holds the dot, the second starts a stroke of one point, and the drag is pointing again.
        what: "point, lift, 0.3 s, tap, tap, drag",
        steps: async (t) => (await point(t), await pause(300), await tap(t), await tap(t), drag(t)),
        strokes: 0,
        shown: "pointing",
      },
    ];
    let strokes = 0;
    for (const c of cases) {
      await pause(1200); // rest: every window of the last gesture has closed
      const shown = await c.steps(touch);
      const now = await strokesOnComputer();
      expect([c.what, now - strokes, shown]).toEqual([c.what, c.strokes, c.shown]);
      strokes = now;
    }

    await page.context().close();
    desktop.close();
  });

  test("manual entry: the six digits lead to the phone page, which joins with the code", async () => {
    const desktop = await Desktop.open(relay.wsBase);
    const { page } = await phones.open(`${relay.base}/`);
    const input = page.getByLabel("Zadaj kód z počítača");
    await input.fill("12");
    await page.getByRole("button", { name: "Pripojiť" }).tap();
    expect(await page.locator("#code-problem").textContent()).toBe("Kód má šesť číslic.");
    expect(new URL(page.url()).pathname).toBe("/");

    const code = desktop.session.code;
    await input.fill(`${code.slice(0, 3)} ${code.slice(3)}`);
    await Promise.all([page.waitForURL(`**/p/${code}`), page.getByRole("button", { name: "Pripojiť" }).tap()]);
    await desktop.next("paired");
    await until("the connected state", async () => (await statusText(page)) === "Pripojené");

    await page.context().close();
    desktop.close();
  });

  test("a code the relay does not know is reported in Slovak", async () => {
    const desktop = await Desktop.open(relay.wsBase);
    const wrong = desktop.session.code === "000000" ? "000001" : "000000";
    const { page } = await phones.open(`${relay.base}/p/${wrong}/${desktop.session.token}`);
    await until("the refusal", async () => (await page.locator("#notice-title").textContent()) === "Kód sa nenašiel.");
    expect(await page.locator("#notice-hint").textContent()).toBe("Skontroluj kód na počítači a zadaj ho znova.");
    await page.context().close();
    desktop.close();
  });
});

export type { Json };
