// The two built pages together in one Chromium, sharing one host double that delivers every event
// to both pages, with a scripted relay on loopback: the pairing page shows what the overlay page
// publishes, and the pairing page's buttons reach the relay through the overlay page.
import jsQR from "jsqr";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { launchBrowser, qrPixels, shown } from "../pairing/harness";
import { STATUS_TEXT, TEXT } from "../../src/pairing/texts";
import { FakeRelay, PHONE_BASE, TOKEN, buildAndServe, hostCalls, installHost, shareHost, until, type Served } from "./harness";

let relay: FakeRelay;
let served: Served;
let chromium: Awaited<ReturnType<typeof launchBrowser>>;
let browser: Browser;
let context: BrowserContext | undefined;
const errors: string[] = [];

beforeAll(async () => {
  relay = await FakeRelay.start();
  served = await buildAndServe(relay.url);
  chromium = await launchBrowser();
  browser = chromium.browser;
}, 180_000);

afterEach(async () => {
  await context?.close();
  expect(errors).toEqual([]);
});

afterAll(async () => {
  await chromium?.close();
  await served?.close();
  await relay?.close();
});

async function open(path: string, size: { width: number; height: number }): Promise<Page> {
  const page = await context!.newPage();
  page.on("pageerror", (e) => errors.push(`${path}: ${String(e)}`));
  await page.setViewportSize(size);
  await page.goto(`${served.url}/${path}`);
  return page;
}

/** Waits until the pairing page shows this status text. */
async function statusShown(pairing: Page, text: string): Promise<void> {
  await until(`status "${text}"`, async () => ((await shown(pairing)).status === text ? true : undefined));
}

async function decodedQr(pairing: Page): Promise<string | undefined> {
  const { data, width, height } = await qrPixels(pairing);
  return jsQR(data, width, height)?.data;
}

it(
  "the pairing page shows the overlay page's views, and its switches and buttons reach the relay",
  async () => {
    context = await browser.newContext();
    await installHost(context);
    await shareHost(context);
    const overlay = await open("overlay.html", { width: 800, height: 600 });
    const conn = await relay.nth(0);

    // Opened later, the pairing page gets the current view by asking for it.
    const pairing = await open("pairing.html", { width: 380, height: 700 });
    await statusShown(pairing, STATUS_TEXT.connecting);
    expect((await shown(pairing)).qr).toBe(false);
    expect((await hostCalls(overlay)).filter((c) => c.kind === "invoke")).toEqual([
      { kind: "invoke", name: "set_status", payload: { status: "connecting", multi: false } },
    ]);

    conn.session("482913");
    await statusShown(pairing, STATUS_TEXT.waiting);
    const waiting = await shown(pairing);
    expect(waiting.qr).toBe(true);
    expect(waiting.code).toBe("482 913");
    expect(waiting.multi.checked).toBe("false");
    expect(await decodedQr(pairing)).toBe(`${PHONE_BASE}/p/482913/${TOKEN}`);

    conn.send({ t: "paired" });
    await statusShown(pairing, STATUS_TEXT.paired);

    // The keep switch: pairing page → overlay page → relay, and back as a new view.
    await pairing.click("#keep");
    await conn.waitFor({ t: "keep", on: true });
    await until("keep switched on", async () => ((await shown(pairing)).keep.checked === "true" ? true : undefined));
    expect(await overlay.evaluate(() => localStorage.getItem("zestrel.keep"))).toBe("1");

    // Into a room, confirmed because a phone is connected.
    await pairing.click("#multi");
    await pairing.click("#confirm-yes");
    const room = await relay.nth(1);
    expect(room.path).toBe("/ws/room/desktop");
    await until("the single session to end", () => (conn.closed ? true : undefined));
    expect(JSON.parse(conn.received.at(-1)!)).toEqual({ t: "end" });
    await statusShown(pairing, STATUS_TEXT.connecting);

    room.session("777111");
    room.send({ t: "joined", slot: 1 }, { t: "joined", slot: 3 });
    await room.waitFor({ t: "ink", s: 3, n: 0 });
    // The views of the two joins reach the pairing page one after the other.
    const inRoom = await until("both phones shown", async () => {
      const now = await shown(pairing);
      return now.count === "2/5" ? now : undefined;
    });
    expect(inRoom.status).toBe(TEXT.moreCanJoin);
    expect(inRoom.multi.checked).toBe("true");
    expect(inRoom.keep.checked).toBe("true");
    expect(inRoom.dots.map((d) => d.color)).toEqual(["rgb(255, 59, 48)", "rgb(48, 209, 88)"]);
    expect(await decodedQr(pairing)).toBe(`${PHONE_BASE}/p/777111/${TOKEN}`);
    expect(room.received.map((r) => JSON.parse(r))).toEqual([
      { t: "keep", on: true },
      { t: "ink", s: 1, n: 0 },
      { t: "keep", on: true },
      { t: "ink", s: 3, n: 0 },
    ]);

    // The disconnect button in a room kicks every phone.
    await pairing.click("#disconnect");
    await room.waitFor({ t: "kick" });
    room.send({ t: "gone", slot: 1 }, { t: "gone", slot: 3 });
    await statusShown(pairing, STATUS_TEXT.waiting);

    // The host saw a status for every view the pairing page could show, with the mode's flag.
    const statuses = (await hostCalls(overlay))
      .filter((c) => c.kind === "invoke")
      .map((c) => c.payload as { status: string; multi: boolean });
    expect(statuses.at(-1)).toEqual({ status: "waiting", multi: true });
    expect(statuses.filter((s) => s.multi).map((s) => s.status)).toContain("connecting");
  },
  240_000,
);
