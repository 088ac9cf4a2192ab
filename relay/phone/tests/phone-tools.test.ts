// The presenter tools on the phone page, in Chromium with touch emulation: the real page and style
// sheet with the stand-in link (stand-in/fake-link.ts), which the test joins, gives an offer to and
// answers presses for.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser, CDPSession, Page } from "playwright-core";
import { FULL_OFFER, SIZES, launchPhones, openPhone, serveStandIn, type Phone, type PhoneOptions } from "./stand-in/phone-states.mjs";

let browser: Browser;
let served: { base: string; close(): Promise<void> };

beforeAll(async () => {
  served = await serveStandIn();
  browser = await launchPhones();
});
afterAll(async () => {
  await browser?.close();
  await served?.close();
});

type Sent = Record<string, unknown>;
type Win = { __link: { sent: Sent[]; answer: string; join(w?: object): void; setOffer(o: object): void }; __vibrations: unknown[] };

const sent = (page: Page, t?: string) =>
  page.evaluate((t) => (window as unknown as Win).__link.sent.filter((m) => t === undefined || m.t === t), t);
const vibrations = (page: Page) => page.evaluate(() => (window as unknown as Win).__vibrations);
const join = (page: Page) => page.evaluate(() => (window as unknown as Win).__link.join({}));
const offer = (page: Page, o: object = FULL_OFFER) => page.evaluate((o) => (window as unknown as Win).__link.setOffer(o), o);
const failPresses = (page: Page) => page.evaluate(() => void ((window as unknown as Win).__link.answer = "fail"));

async function phone(options: PhoneOptions = {}, size = SIZES[0]!): Promise<Phone> {
  return openPhone(browser, served.base, size, undefined, options);
}

describe("what the computer offers", { timeout: 60_000 }, () => {
  test("without an offer the page is as before; an offer shows exactly its tools; each welcome waits for the next offer", async () => {
    const { page, context } = await phone();
    await join(page);
    const acts = page.locator("#acts");
    expect(await acts.isHidden()).toBe(true);
    expect(await page.locator("#spot").isHidden()).toBe(true);
    expect(await page.getByRole("button", { name: "Ďalej" }).isEnabled()).toBe(true);

    await offer(page, { slide: true, act: ["white", "end"], spot: false });
    expect(await acts.isVisible()).toBe(true);
    const shown = await page.locator("#acts button:visible").evaluateAll((bs) => bs.map((b) => b.textContent));
    expect(shown).toEqual(["Biela", "Koniec"]);
    expect(await page.locator("#spot").isHidden()).toBe(true);

    await offer(page, { slide: false, act: [], spot: true });
    expect(await acts.isHidden()).toBe(true);
    expect(await page.getByRole("switch", { name: "Reflektor" }).isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "Ďalej" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Späť" }).isDisabled()).toBe(true);
    expect(await page.locator("#slide-note").innerText()).toBe(
      "Tento počítač nedovolí stláčať klávesy v iných programoch. Snímky prepínaj priamo na počítači.",
    );

    await join(page); // a rejoin: nothing is assumed until the computer's offer comes again
    expect(await page.locator("#spot").isHidden()).toBe(true);
    expect(await page.locator("#slide-note").isHidden()).toBe(true);
    expect(await page.getByRole("button", { name: "Ďalej" }).isEnabled()).toBe(true);
    await context.close();
  });

  test("black goes at once; start, start here and end only on a second tap within 2 s; a failure is shown", async () => {
    const { page, context } = await phone();
    await join(page);
    await offer(page);
    await page.getByRole("button", { name: "Čierna obrazovka" }).tap();
    await expect.poll(() => sent(page, "act")).toEqual([{ t: "act", a: "black" }]);
    await expect.poll(() => vibrations(page)).toEqual([30]);

    const start = page.locator("#act-start");
    await start.tap();
    expect(await start.innerText()).toBe("Ťukni znova");
    expect(await start.getAttribute("aria-label")).toBe("Ťukni znova – Spustiť od začiatku");
    expect(await page.locator("#press-note").textContent()).toBe("Ťukni znova – Spustiť od začiatku");
    expect(await sent(page, "act")).toHaveLength(1);
    await start.tap();
    await expect.poll(() => sent(page, "act")).toEqual([{ t: "act", a: "black" }, { t: "act", a: "start" }]);
    expect((await start.innerText()).replace("\u00AD", "")).toBe("Od začiatku");

    // Too slow: the first tap's arming runs out and the button says its own words again.
    const end = page.getByRole("button", { name: "Koniec prezentácie" });
    await end.tap();
    await expect.poll(() => page.locator("#act-end").innerText(), { timeout: 4000 }).toBe("Koniec");
    await end.tap();
    expect(await sent(page, "act")).toHaveLength(2);
    // Another key in between disarms the first.
    await page.getByRole("button", { name: "Biela obrazovka" }).tap();
    await page.locator("#act-end").tap();
    expect((await sent(page, "act")).map((m) => m.a)).toEqual(["black", "start", "white"]);

    await failPresses(page);
    await page.locator("#act-black").tap();
    await expect.poll(() => page.locator("#act-black").innerText()).toBe("Neprešlo");
    expect(await page.locator("#press-note").textContent()).toBe("Príkaz neprešiel. Skús to znova.");
    await expect.poll(() => page.locator("#act-black").innerText(), { timeout: 5000 }).toBe("Čierna");
    await context.close();
  });
});

/** Two fingers through the DevTools protocol, at CSS pixels; a touchEnd lifts the fingers it names. */
function fingers(cdp: CDPSession) {
  return (type: "touchStart" | "touchMove" | "touchEnd", points: Array<[number, number, number]>) =>
    cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points.map(([id, x, y]) => ({ id, x, y })) });
}

describe("spotlight", { timeout: 60_000 }, () => {
  test("the switch sends it, every offer after a welcome gets it again, and a pinch sizes it without moving the dot", async () => {
    const { page, context } = await phone();
    await join(page);
    await offer(page);
    const spot = page.getByRole("switch", { name: "Reflektor" });
    await spot.tap();
    expect(await spot.getAttribute("aria-checked")).toBe("true");
    expect(await sent(page, "spot")).toEqual([{ t: "spot", on: true, r: 0.15 }]);
    await join(page);
    expect(await sent(page, "spot")).toHaveLength(1); // not before the computer says it draws one
    await offer(page);
    expect(await sent(page, "spot")).toEqual([{ t: "spot", on: true, r: 0.15 }, { t: "spot", on: true, r: 0.15 }]);

    const box = (await page.locator("#pad").boundingBox())!;
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    const touch = fingers(await context.newCDPSession(page));
    const before = (await sent(page)).length;
    await touch("touchStart", [[1, cx - 40, cy]]);
    await touch("touchMove", [[1, cx - 45, cy]]);
    await touch("touchStart", [[1, cx - 45, cy], [2, cx + 35, cy]]); // 80 px apart
    for (let d = 90; d <= 160; d += 10) await touch("touchMove", [[1, cx - 45, cy], [2, cx - 45 + d, cy]]);
    expect(await page.locator("#spot-size").innerText()).toBe("Reflektor: 30 %");
    await touch("touchMove", [[1, cx - 60, cy + 10], [2, cx + 115, cy]]); // the first finger moves while pinching
    await touch("touchEnd", [[2, cx + 115, cy]]); // the second finger lifts
    await touch("touchMove", [[1, cx - 20, cy + 10]]);
    await touch("touchEnd", [[1, cx - 20, cy + 10]]);
    const frames = (await sent(page)).slice(before);
    const touches = frames.filter((m) => ["down", "move", "up"].includes(m.t as string)).map((m) => m.t);
    const spots = frames.filter((m) => m.t === "spot").map((m) => m.r as number);
    // The dot: down, the move before the pinch, none during it, one after, then up.
    expect(touches).toEqual(["down", "move", "move", "up"]);
    expect(spots.length).toBeGreaterThan(2);
    expect(spots.at(-1)).toBeCloseTo((0.15 * 175) / 80, 2);
    for (let i = 1; i < spots.length; i++) expect(spots[i]).not.toBe(spots[i - 1]);

    // Remembered, and shown in the settings too; switching it off says so.
    await page.reload();
    await join(page);
    await offer(page);
    expect(await page.getByRole("switch", { name: "Reflektor" }).getAttribute("aria-checked")).toBe("true");
    expect(await page.locator("#spot-range").inputValue()).toBe(String(Math.round(spots.at(-1)! * 100)));
    await page.getByRole("switch", { name: "Reflektor" }).tap();
    expect((await sent(page, "spot")).at(-1)).toEqual({ t: "spot", on: false, r: spots.at(-1) });
    await context.close();
  });

  test("with the spotlight off or not offered a second finger does nothing and the first one points as before", async () => {
    const { page, context } = await phone();
    await join(page);
    const box = (await page.locator("#pad").boundingBox())!;
    const touch = fingers(await context.newCDPSession(page));
    const [x, y] = [box.x + 100, box.y + 100];
    await touch("touchStart", [[1, x, y]]);
    await touch("touchStart", [[1, x, y], [2, x + 80, y]]);
    await touch("touchMove", [[1, x + 10, y], [2, x + 150, y]]);
    await touch("touchEnd", [[2, x + 150, y]]);
    await touch("touchEnd", [[1, x + 10, y]]);
    expect((await sent(page)).map((m) => m.t)).toEqual(["pad", "down", "move", "up"]);
    await context.close();
  });
});

describe("talk timer on the page", { timeout: 60_000 }, () => {
  test("start, pause, reset; a chosen length; it runs on across a reload and whatever the link does", async () => {
    const { page, context } = await phone();
    const time = page.locator("#timer-time");
    expect(await time.innerText()).toBe("20:00");
    await page.getByRole("button", { name: "Nastavenia" }).tap();
    await page.getByRole("button", { name: "10 min" }).tap();
    await page.getByLabel("Iná (min)").fill("25");
    await page.getByRole("button", { name: "Nastaviť" }).tap();
    await page.getByRole("button", { name: "Hotovo" }).tap();
    expect(await time.innerText()).toBe("25:00");
    await page.getByRole("button", { name: "Spustiť časovač" }).tap();
    await expect.poll(() => time.innerText(), { timeout: 3000 }).toBe("24:59");
    await page.getByRole("button", { name: "Pozastaviť časovač" }).tap();
    const paused = await time.innerText();
    await new Promise((r) => setTimeout(r, 1300));
    expect(await time.innerText()).toBe(paused);
    await page.getByRole("button", { name: "Pokračovať v časovači" }).tap();
    // The page goes away and comes back: the timer went on meanwhile (the link is not even joined).
    await page.reload();
    expect(await page.locator("#timer").getAttribute("data-run")).toBe("running");
    await expect.poll(() => time.innerText(), { timeout: 3000 }).toMatch(/^24:5[0-7]$/);
    await page.getByRole("button", { name: "Vynulovať časovač" }).tap();
    expect(await time.innerText()).toBe("25:00");
    expect(await page.locator("#timer").getAttribute("data-run")).toBe("idle");
    await context.close();
  });

  test("colours by time left, and a mark missed while the phone was locked buzzes once, not again after a reload", async () => {
    const seeded = async (spentS: number, marked?: number) => {
      const p = await phone({ timer: { lengthMin: 20, spentS, running: true, ...(marked === undefined ? {} : { marked }) } });
      return p;
    };
    // A loaded machine may take some seconds to open the page: the digits are read with that slack.
    for (const [spentS, color, text] of [[10, "green", /^19:[345]\d$/], [901, "orange", /^4:[345]\d$/], [1141, "red", /^0:[345]\d$/], [1283, "red", /^\+1:[23]\d$/]] as const) {
      const { page, context } = await seeded(spentS);
      expect(await page.locator("#timer").getAttribute("data-color")).toBe(color);
      expect(await page.locator("#timer-time").innerText()).toMatch(text);
      await context.close();
    }
    // 3:30 left, nothing buzzed yet: the five-minute buzz comes once, as soon as the browser lets
    // the page vibrate (once it has been touched).
    const { page, context } = await seeded(990, 0);
    const touchStatus = async () => {
      const b = (await page.locator(".status").boundingBox())!;
      await page.touchscreen.tap(b.x + 5, b.y + b.height / 2);
    };
    await new Promise((r) => setTimeout(r, 600));
    expect(await vibrations(page)).toEqual([]);
    await touchStatus();
    await expect.poll(() => vibrations(page)).toEqual([[300, 150, 300]]);
    await new Promise((r) => setTimeout(r, 600));
    expect(await vibrations(page)).toEqual([[300, 150, 300]]);
    await page.reload();
    await touchStatus();
    await new Promise((r) => setTimeout(r, 600));
    expect(await page.locator("#timer-time").innerText()).toMatch(/^3:[23]\d$/);
    expect(await vibrations(page)).toEqual([]);
    await context.close();
  });
});

describe("one hand, and the pocket", { timeout: 60_000 }, () => {
  test("a wide Ďalej at the bottom on the thumb's side, mirrored for the left hand, remembered", async () => {
    for (const size of SIZES) {
      const { page, context } = await phone({}, size);
      await join(page);
      const width = size.width;
      const next = (await page.locator("#next").boundingBox())!;
      const prev = (await page.locator("#prev").boundingBox())!;
      const row = (await page.locator(".slides").boundingBox())!;
      expect(next.width, size.name).toBeGreaterThanOrEqual(0.6 * row.width);
      if (size.width < size.height) expect(next.width, size.name).toBeGreaterThanOrEqual(0.6 * width - 24);
      expect(next.x).toBeGreaterThan(prev.x);
      expect(next.y + next.height).toBeGreaterThan(size.height - 60);
      await page.getByRole("button", { name: "Nastavenia" }).tap();
      await page.getByRole("switch", { name: "Pre ľavú ruku" }).tap();
      await page.getByRole("button", { name: "Hotovo" }).tap();
      await page.reload();
      await join(page);
      const leftNext = (await page.locator("#next").boundingBox())!;
      expect(leftNext.x).toBeLessThan((await page.locator("#prev").boundingBox())!.x);
      expect(leftNext.width).toBeGreaterThanOrEqual(0.6 * row.width);
      await context.close();
    }
  });

  test("locked, the pad and every button ignore touches; only a held press opens it, and the lock outlives a reload", async () => {
    const { page, context, finger } = await phone();
    await join(page);
    await offer(page);
    await finger.down(0.5, 0.5); // a finger on the pad as the lock closes is lifted for the computer
    await page.getByRole("button", { name: "Zamknúť proti dotykom vo vrecku" }).tap();
    expect((await sent(page)).map((m) => m.t).slice(-2)).toEqual(["down", "up"]);
    await finger.up();
    const shield = page.locator("#lock-shield");
    expect(await shield.innerText()).toContain("Na odomknutie podrž tlačidlo 1 sekundu.");
    const count = (await sent(page)).length;
    // Touches where the pad and the keys are.
    for (const sel of ["#pad", "#next", "#act-black", "#spot", "#timer-go"]) {
      const b = (await page.locator(sel).boundingBox())!;
      await page.touchscreen.tap(b.x + b.width / 2, b.y + b.height / 2);
    }
    await finger.down(0.3, 0.3);
    await finger.move(0.6, 0.6);
    await finger.up();
    expect((await sent(page)).length).toBe(count);
    expect(await page.locator("#timer").getAttribute("data-run")).toBe("idle");

    const unlock = (await page.getByRole("button", { name: "Podrž na odomknutie" }).boundingBox())!;
    const [ux, uy] = [unlock.x + unlock.width / 2, unlock.y + unlock.height / 2];
    await page.touchscreen.tap(ux, uy);
    await page.reload();
    await join(page);
    expect(await shield.isVisible()).toBe(true);

    const cdp = fingers(await context.newCDPSession(page));
    await cdp("touchStart", [[1, ux, uy]]);
    await new Promise((r) => setTimeout(r, 400));
    await cdp("touchEnd", []);
    await new Promise((r) => setTimeout(r, 900));
    expect(await shield.isVisible()).toBe(true);
    await cdp("touchStart", [[1, ux, uy]]);
    await new Promise((r) => setTimeout(r, 1200));
    await cdp("touchEnd", []);
    await expect.poll(() => shield.isHidden()).toBe(true);
    await page.getByRole("button", { name: "Ďalej" }).tap();
    await expect.poll(() => sent(page, "slide")).toHaveLength(1);
    await context.close();
  });
});
