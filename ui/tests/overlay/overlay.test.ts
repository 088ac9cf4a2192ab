// The built overlay page in a real Chromium, connected to a scripted relay on loopback and to a
// recording test double of the host.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "../pairing/harness";
import {
  FakeRelay,
  PHONE_BASE,
  TOKEN,
  buildAndServe,
  dispatch,
  hostCalls,
  installHost,
  paintedPixels,
  pixel,
  until,
  type HostCall,
  type HostOptions,
  type RelayConn,
  type Served,
} from "./harness";

const VIEW = { width: 800, height: 600 };
const PAIR_URL = `${PHONE_BASE}/p/123456/${TOKEN}`;
const SLOW = { timeout: 180_000 };

let relay: FakeRelay;
let served: Served;
let chromium: Awaited<ReturnType<typeof launchBrowser>>;
let browser: Browser;
const contexts: { context: BrowserContext; errors: string[] }[] = [];

beforeAll(async () => {
  relay = await FakeRelay.start();
  served = await buildAndServe(relay.url);
  chromium = await launchBrowser();
  browser = chromium.browser;
}, 180_000);

afterEach(async () => {
  for (const { context, errors } of contexts.splice(0)) {
    await context.close();
    expect(errors).toEqual([]);
  }
});

afterAll(async () => {
  await chromium?.close();
  await served?.close();
  await relay?.close();
});

interface Opened {
  page: Page;
  /** The page's first relay connection. */
  conn: RelayConn;
  /** Texts the page wrote to its console as errors. */
  consoleErrors: string[];
}

/** Opens the overlay page in a fresh context and waits for its relay connection. */
async function openOverlay(options: HostOptions = {}): Promise<Opened> {
  const context = await browser.newContext({ viewport: VIEW });
  const errors: string[] = [];
  contexts.push({ context, errors });
  await installHost(context, options);
  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push(String(e)));
  const consoleErrors: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error") consoleErrors.push(m.text());
  });
  const before = relay.conns.length;
  await page.goto(`${served.url}/overlay.html`);
  const conn = await relay.nth(before);
  return { page, conn, consoleErrors };
}

const isRed = ([r, g, b, a]: number[]) => r! > 200 && g! < 130 && b! < 130 && a! > 230;
const isClear = (px: number[]) => px[3] === 0;

/** Waits until the host double has seen a call matching `match`; gives all calls so far. */
function callsUntil(page: Page, what: string, match: (c: HostCall) => boolean): Promise<HostCall[]> {
  return until(what, async () => {
    const calls = await hostCalls(page);
    return calls.some(match) ? calls : undefined;
  });
}

async function storedFlags(page: Page): Promise<[string | null, string | null]> {
  return page.evaluate(() => [localStorage.getItem("zestrel.keep"), localStorage.getItem("zestrel.multi")]);
}

describe("overlay page", SLOW, () => {
  it("shows nothing but three transparent canvases covering the view", async () => {
    const { page } = await openOverlay();
    const layout = await page.evaluate(() => {
      const visible = Array.from(document.body.querySelectorAll("*")).filter((e) => e.checkVisibility());
      const bg = (e: Element) => getComputedStyle(e).backgroundColor;
      return {
        visible: visible.map((e) => `${e.tagName.toLowerCase()}#${e.id}`),
        sizes: visible.map((e) => [e.clientWidth, e.clientHeight]),
        backgrounds: [bg(document.documentElement), bg(document.body)],
        scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
      };
    });
    expect(layout.visible).toEqual(["canvas#spot", "canvas#ink", "canvas#laser"]);
    expect(layout.sizes).toEqual([
      [800, 600],
      [800, 600],
      [800, 600],
    ]);
    expect(layout.backgrounds).toEqual(["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
    expect(layout.scroll).toEqual([800, 600]);
    expect(await paintedPixels(page, "spot")).toBe(0);
    expect(await paintedPixels(page, "ink")).toBe(0);
    expect(await paintedPixels(page, "laser")).toBe(0);
  });

  it("reports every view with set_status, then the view event; draws a phone's touches; slides clear the ink", async () => {
    const { page, conn } = await openOverlay();
    expect(conn.path).toBe("/ws/desktop");
    conn.session();
    conn.send({ t: "paired" });
    await conn.waitFor({ t: "ink", n: 0 });
    const calls = await callsUntil(page, "the paired view", (c) => c.kind === "emit" && (c.payload as { status?: string })?.status === "paired");
    expect(calls).toEqual([
      { kind: "invoke", name: "set_status", payload: { status: "connecting", multi: false } },
      { kind: "emit", name: "zestrel://view", payload: { status: "connecting", keep: false } },
      { kind: "invoke", name: "set_status", payload: { status: "waiting", multi: false } },
      { kind: "emit", name: "zestrel://view", payload: { status: "waiting", code: "123456", pairUrl: PAIR_URL, keep: false } },
      // Each session frame asks the host what it can press, for the offer to the phones.
      { kind: "invoke", name: "get_tools", payload: {} },
      { kind: "invoke", name: "set_status", payload: { status: "paired", multi: false } },
      { kind: "emit", name: "zestrel://view", payload: { status: "paired", code: "123456", pairUrl: PAIR_URL, keep: false } },
    ]);

    // A finger at a quarter of the pad's width, half its height: the dot lands at (200, 300).
    conn.send({ t: "down", seq: 0, x: 0.25, y: 0.5, ts: 1000 });
    await until("the dot at (200, 300)", async () => (isRed(await pixel(page, "laser", 203, 300)) ? true : undefined));
    expect(isClear(await pixel(page, "laser", 600, 100))).toBe(true);

    // A fast move: gain 2, so 0.05 of the pad moves the dot 80 view pixels to the right.
    conn.send({ t: "move", seq: 1, x: 0.3, y: 0.5, ts: 1016 });
    await until("the dot at (280, 300)", async () => (isRed(await pixel(page, "laser", 283, 300)) ? true : undefined));
    expect(isClear(await pixel(page, "laser", 203, 300))).toBe(true);

    // A tap, then a drag: a stroke from the dot's place 96 view pixels to the right.
    conn.send(
      { t: "up", seq: 2, ts: 1100 },
      { t: "down", seq: 3, x: 0.3, y: 0.5, ts: 1300 },
      { t: "up", seq: 4, ts: 1350 },
      { t: "down", seq: 5, x: 0.3, y: 0.5, ts: 1500 },
      { t: "move", seq: 6, x: 0.4, y: 0.5, ts: 1550 },
      { t: "move", seq: 7, x: 0.5, y: 0.5, ts: 1600 },
      { t: "up", seq: 8, ts: 1650 },
    );
    await conn.waitFor({ t: "ink", n: 1 });
    await until("the stroke on the ink layer", async () => (isRed(await pixel(page, "ink", 330, 300)) ? true : undefined));
    expect(isClear(await pixel(page, "ink", 330, 320))).toBe(true);
    // The pen's dot fades after the stroke, and the laser layer ends up empty.
    await until("an empty laser layer", async () => ((await paintedPixels(page, "laser")) === 0 ? true : undefined));

    conn.send({ t: "slide", id: "slide-1", dir: "next" });
    await callsUntil(page, "send_slide", (c) => c.name === "send_slide");
    const slideCalls = (await hostCalls(page)).filter((c) => c.kind === "invoke" && c.name !== "set_status" && c.name !== "get_tools");
    expect(slideCalls).toEqual([{ kind: "invoke", name: "send_slide", payload: { dir: "next" } }]);
    const frames = await conn.waitFor({ t: "ink", n: 0 });
    expect(frames.filter((f) => JSON.stringify(f).startsWith('{"t":"ink"'))).toEqual([
      { t: "ink", n: 0 },
      { t: "ink", n: 1 },
      { t: "ink", n: 0 },
    ]);
    await until("an empty ink layer", async () => ((await paintedPixels(page, "ink")) === 0 ? true : undefined));

    // The same slide id again changes nothing.
    conn.send({ t: "slide", id: "slide-1", dir: "next" }, { t: "slide", id: "slide-2", dir: "prev" });
    await callsUntil(page, "the second slide", (c) => c.name === "send_slide" && (c.payload as { dir: string }).dir === "prev");
    expect((await hostCalls(page)).filter((c) => c.name === "send_slide").map((c) => c.payload)).toEqual([
      { dir: "next" },
      { dir: "prev" },
    ]);
  });

  it("writes a failed send_slide or set_status to the console and still emits the view", async () => {
    const { page, conn, consoleErrors } = await openOverlay({ failing: ["send_slide", "set_status"] });
    conn.session();
    conn.send({ t: "paired" }, { t: "slide", id: "s", dir: "next" });
    await until("both failures on the console", () =>
      consoleErrors.some((t) => t.startsWith("send_slide failed")) && consoleErrors.filter((t) => t.startsWith("set_status failed")).length === 3
        ? true
        : undefined,
    );
    expect(consoleErrors.find((t) => t.startsWith("send_slide failed"))).toContain("send_slide refused by the test host");
    const views = (await hostCalls(page)).filter((c) => c.kind === "emit").map((c) => (c.payload as { status: string }).status);
    expect(views).toEqual(["connecting", "waiting", "paired"]);
  });

  it("switches modes with keep carried over, rewrites both flags and starts in the stored mode", async () => {
    const { page, conn } = await openOverlay();
    conn.session();
    // The page sends keep only on an open socket; the relay sees the connection a moment before the
    // page does, so wait until the page has the session.
    await callsUntil(page, "the waiting view", (c) => c.kind === "emit" && (c.payload as { status?: string })?.status === "waiting");
    await dispatch(page, "zestrel://set-keep", { on: true });
    await conn.waitFor({ t: "keep", on: true });
    expect(await storedFlags(page)).toEqual(["1", null]);

    const n = relay.conns.length;
    await dispatch(page, "zestrel://set-multi", { on: true });
    const room = await relay.nth(n);
    expect(room.path).toBe("/ws/room/desktop");
    await until("the single connection to close", () => (conn.closed ? true : undefined));
    expect(conn.received.map((r) => JSON.parse(r)).at(-1)).toEqual({ t: "end" });
    expect(await storedFlags(page)).toEqual(["1", "1"]);
    const calls = await hostCalls(page);
    expect(calls.slice(-2)).toEqual([
      { kind: "invoke", name: "set_status", payload: { status: "connecting", multi: true } },
      { kind: "emit", name: "zestrel://view", payload: { status: "connecting", keep: true, multi: true, phones: [] } },
    ]);

    // A restart begins in the stored mode with the stored keep.
    await page.reload();
    const again = await relay.nth(n + 1);
    expect(again.path).toBe("/ws/room/desktop");
    await callsUntil(page, "the first view", (c) => c.kind === "emit");
    expect((await hostCalls(page)).slice(0, 2)).toEqual(calls.slice(-2));

    await dispatch(page, "zestrel://set-multi", { on: false });
    expect((await relay.nth(n + 2)).path).toBe("/ws/desktop");
    expect(await storedFlags(page)).toEqual(["1", "0"]);
  });

  it.each([
    ["no local storage", "throws" as const],
    ['"zestrel.multi" holding "true"', { "zestrel.multi": "true", "zestrel.keep": "yes" }],
  ])("starts in single mode with keep off given %s", async (_name, storage) => {
    const { page, conn } = await openOverlay({ storage });
    expect(conn.path).toBe("/ws/desktop");
    const calls = await callsUntil(page, "the first view", (c) => c.kind === "emit");
    expect(calls[1]).toEqual({ kind: "emit", name: "zestrel://view", payload: { status: "connecting", keep: false } });
    // Switching still works for the running page.
    const n = relay.conns.length;
    await dispatch(page, "zestrel://set-multi", { on: true });
    expect((await relay.nth(n)).path).toBe("/ws/room/desktop");
  });

  it("on a display change clears all dots and ink and reports count 0", async () => {
    const { page, conn } = await openOverlay();
    conn.session();
    conn.send(
      { t: "paired" },
      { t: "keep", on: true },
      { t: "down", seq: 0, x: 0.5, y: 0.5, ts: 1000 },
      { t: "up", seq: 1, ts: 1050 },
      { t: "down", seq: 2, x: 0.5, y: 0.5, ts: 1200 },
      { t: "up", seq: 3, ts: 1250 },
      { t: "down", seq: 4, x: 0.5, y: 0.5, ts: 1400 },
      { t: "move", seq: 5, x: 0.6, y: 0.5, ts: 1450 },
      { t: "up", seq: 6, ts: 1500 },
    );
    await conn.waitFor({ t: "ink", n: 1 });
    // Keep holds the dot after the stroke.
    await until("the held dot and the stroke", async () =>
      isRed(await pixel(page, "ink", 420, 300)) && (await paintedPixels(page, "laser")) > 0 ? true : undefined,
    );

    await dispatch(page, "zestrel://display-changed");
    await until("the count 0 at the relay", () =>
      conn.received.map((r) => JSON.parse(r)).filter((f) => f.t === "ink").at(-1)?.n === 0 ? true : undefined,
    );
    await until("both layers empty", async () =>
      (await paintedPixels(page, "ink")) === 0 && (await paintedPixels(page, "laser")) === 0 ? true : undefined,
    );
  });

  it("answers view requests without commands, ignores bad switches and kick-all in single mode, kicks all in a room", async () => {
    const { page, conn } = await openOverlay();
    conn.session();
    conn.send({ t: "paired" });
    await conn.waitFor({ t: "ink", n: 0 });
    await callsUntil(page, "the paired view", (c) => (c.payload as { status?: string } | null)?.status === "paired");
    const before = await hostCalls(page);

    await dispatch(page, "zestrel://view-request");
    for (const payload of [null, "true", 1, { on: "true" }, { on: 0 }]) {
      await dispatch(page, "zestrel://set-keep", payload);
      await dispatch(page, "zestrel://set-multi", payload);
    }
    await dispatch(page, "zestrel://kick-all");
    // A valid switch last: everything before it has been handled once its effect shows.
    await dispatch(page, "zestrel://set-keep", { on: true });
    await conn.waitFor({ t: "keep", on: true });
    const after = (await hostCalls(page)).slice(before.length);
    expect(after).toEqual([
      { kind: "emit", name: "zestrel://view", payload: before.at(-1)!.payload },
      { kind: "invoke", name: "set_status", payload: { status: "paired", multi: false } },
      { kind: "emit", name: "zestrel://view", payload: { status: "paired", code: "123456", pairUrl: PAIR_URL, keep: true } },
    ]);
    expect(conn.received.map((r) => JSON.parse(r)).slice(-2)).toEqual([{ t: "ink", n: 0 }, { t: "keep", on: true }]);
    expect(conn.closed).toBe(false);

    const n = relay.conns.length;
    await dispatch(page, "zestrel://set-multi", { on: true });
    const room = await relay.nth(n);
    room.session("654321");
    room.send({ t: "joined", slot: 1 }, { t: "joined", slot: 3 });
    await room.waitFor({ t: "ink", s: 3, n: 0 });
    await dispatch(page, "zestrel://disconnect-phone");
    await room.waitFor({ t: "kick" });
    await dispatch(page, "zestrel://kick-all");
    await until("a second kick", () => (room.received.filter((r) => r === '{"t":"kick"}').length === 2 ? true : undefined));
  });
});
