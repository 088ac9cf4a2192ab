// The pairing page in a real Chromium, driven through the host bridge the way the overlay page and
// the host drive it.
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import jsQR from "jsqr";
import type { Browser, Page } from "playwright-core";
import { create } from "qrcode";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  PHONE_BASE,
  PHONE_HOST,
  buildAndServe,
  deliver,
  errorsOf,
  hostCalls,
  launchBrowser,
  openPairing,
  qrPixels,
  sentEvents,
  shown,
  type Served,
  type Shown,
} from "./harness";

const COLORS = ["#FF3B30", "#0A84FF", "#30D158", "#FF9F0A", "#BF5AF2"];
const rgb = (hex: string) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};
const dot = (slot: number, away = false) => ({ color: rgb(COLORS[slot - 1]!), opacity: away ? "0.3" : "1" });

const URL1 = `${PHONE_BASE}/p/123456/tok-first`;
const URL2 = `${PHONE_BASE}/p/123456/tok-second`;
const pairing = { code: "123456", pairUrl: URL1 };
const single = (status: string, extra: object = {}) => ({ status, keep: false, ...pairing, ...extra });
const room = (status: string, phones: [number, boolean][], extra: object = {}) => ({
  status,
  keep: false,
  ...pairing,
  multi: true,
  phones: phones.map(([slot, away]) => ({ slot, away })),
  ...extra,
});
const five: [number, boolean][] = [1, 2, 3, 4, 5].map((s) => [s, false]);

let served: Served;
let chromium: Awaited<ReturnType<typeof launchBrowser>>;
let browser: Browser;
const opened: Page[] = [];

async function open(options: Parameters<typeof openPairing>[2] = {}): Promise<Page> {
  const page = await openPairing(browser, served.url, options);
  opened.push(page);
  return page;
}

// Each test opens one or more fresh browser contexts; a loaded two-core machine needs time for that.
const SLOW = { timeout: 180_000 };

beforeAll(async () => {
  served = await buildAndServe();
  chromium = await launchBrowser();
  browser = chromium.browser;
}, 180_000);

afterEach(async () => {
  for (const page of opened.splice(0)) {
    const errors = errorsOf(page);
    await page.context().close();
    expect(errors.map(String)).toEqual([]);
  }
});

afterAll(async () => {
  await chromium?.close();
  await served?.close();
});

describe("start-up", SLOW, () => {
  it("shows only the wordmark, an empty status and two disabled switches until a view arrives", async () => {
    const page = await open();
    const s = await shown(page);
    expect(s).toMatchObject({
      status: "",
      qr: false,
      manual: false,
      full: null,
      slots: false,
      disconnect: null,
      confirm: null,
      keep: { checked: "false", disabled: true },
      multi: { checked: "false", disabled: true },
    });
    const texts = await page.evaluate(() =>
      Object.fromEntries(
        ["manual-hint", "host", "keep-label", "keep-hint", "multi-label", "multi-hint", "confirm-no", "confirm-yes"].map(
          (id) => [id, document.getElementById(id)!.textContent],
        ),
      ),
    );
    expect(texts).toEqual({
      "manual-hint": "Alebo otvor v mobile adresu a zadaj kód:",
      host: PHONE_HOST,
      "keep-label": "Ponechať laser na obrazovke",
      "keep-hint": "Laser ostane na slajde aj po pustení prsta, kým neprepneš slajd.",
      "multi-label": "Viac prezentujúcich",
      "multi-hint": "Až 5 mobilov, každý s vlastnou farbou lasera.",
      "confirm-no": "Zrušiť",
      "confirm-yes": "Prepnúť",
    });
    expect(await page.title()).toBe("Zestrel");
    expect(await page.getAttribute("html", "lang")).toBe("sk");
    const img = page.locator("h1 img");
    expect(await img.getAttribute("alt")).toBe("Zestrel");
    await page.waitForFunction(() => (document.querySelector("h1 img") as HTMLImageElement).complete);
    expect(await img.evaluate((i: HTMLImageElement) => [i.naturalWidth > 0, i.getBoundingClientRect().height])).toEqual([
      true,
      28,
    ]);

    for (const id of ["#keep", "#multi", "#keep-label", "#multi-label"]) await page.click(id, { force: true });
    expect(await hostCalls(page)).toEqual([
      { kind: "emit", name: "zestrel://view-request", payload: null },
      { kind: "emit", name: "zestrel://slide-keys-permission", payload: null },
      { kind: "invoke", name: "get_compositing", payload: {} },
    ]);
  });

  it("explains the desktop's question about pressing keys while it asks, and what a refusal means", async () => {
    const notice = async (p: Page) =>
      p.evaluate(() => {
        const el = document.getElementById("slide-keys")!;
        return el.hidden ? null : el.textContent;
      });
    const send = (p: Page, payload: unknown) =>
      p.evaluate((v) => {
        (window as unknown as { __zestrelDispatch(n: string, p: unknown): void }).__zestrelDispatch("zestrel://slide-keys-permission", v);
      }, payload);

    const page = await open({ answer: single("waiting") });
    expect(await notice(page)).toBeNull();
    await send(page, { state: "asking" });
    expect(await notice(page)).toBe(
      "Aby mohol mobil prepínať snímky, systém sa teraz opýta, či Zestrel smie ovládať klávesnicu. V jeho okne povoľ ovládanie klávesnice („Zdieľať“). Zestrel potom len stláča klávesy pre prezentáciu, keď ťukneš na mobile.",
    );
    expect(await page.getAttribute("#slide-keys", "role")).toBe("status");
    expect((await shown(page)).qr).toBe(true); // the session is drawn as always
    // Its own request coming back (the host passes events on to every page) changes nothing.
    for (const odd of [null, "asking", {}, { state: 1 }]) await send(page, odd);
    expect(await notice(page)).not.toBeNull();
    await send(page, { state: "granted" });
    expect(await notice(page)).toBeNull();
    await send(page, { state: "refused" });
    expect(await notice(page)).toBe(
      "Mobil nemôže prepínať snímky: systém nepovolil ovládanie klávesnice. Opýta sa znova pri ďalšom spustení Zestrelu. Laser a kresba fungujú aj tak.",
    );
    await send(page, { state: "absent" });
    expect(await notice(page)).toBeNull();
  });

  it("says that drawing needs a compositing manager while the host reports none, and follows its changes", async () => {
    const notice = async (p: Page) =>
      p.evaluate(() => {
        const el = document.getElementById("compositor")!;
        return el.hidden ? null : el.textContent;
      });
    const text =
      "Laser a kresba sa nezobrazia: kreslenie cez slajdy potrebuje kompozitného správcu okien (napríklad picom alebo xcompmgr). Keď ho zapneš, zobrazia sa samy.";
    const send = (p: Page, payload: unknown) =>
      p.evaluate((v) => {
        (window as unknown as { __zestrelDispatch(n: string, p: unknown): void }).__zestrelDispatch("zestrel://compositing", v);
      }, payload);

    const page = await open({ answer: single("waiting"), compositing: { composited: false } });
    await page.waitForFunction(() => !document.getElementById("compositor")!.hidden);
    expect(await notice(page)).toBe(text);
    expect(await page.getAttribute("#compositor", "role")).toBe("status");
    expect((await shown(page)).qr).toBe(true); // the session is drawn as always
    await send(page, { composited: true });
    expect(await notice(page)).toBeNull();
    for (const odd of [null, "false", { composited: "false" }, {}]) await send(page, odd);
    expect(await notice(page)).toBeNull();
    await send(page, { composited: false });
    expect(await notice(page)).toBe(text);

    // A host that reports compositing, or has no such command, shows nothing.
    for (const compositing of [{ composited: true }, undefined]) {
      const other = await open({ answer: single("waiting"), compositing });
      await hostCalls(other);
      expect(await notice(other)).toBeNull();
    }
  });

  it("asks for the view once, after it has begun listening, and draws the answer", async () => {
    const page = await open({ answer: single("waiting") });
    const s = await shown(page);
    expect(s.status).toBe("Naskenuj QR kód mobilom");
    expect(s.qr).toBe(true);
    await deliver(page, single("paired"));
    const requests = (await hostCalls(page)).filter((c) => c.name === "zestrel://view-request");
    expect(requests).toHaveLength(1);
  });

  it("shows the wordmark in its reversed variant under a dark colour scheme", async () => {
    for (const [scheme, file] of [
      ["light", "/brand/zestrel-wordmark.svg"],
      ["dark", "/brand/zestrel-wordmark-reversed.svg"],
    ] as const) {
      const page = await open({ colorScheme: scheme });
      await page.waitForFunction(() => (document.querySelector("h1 img") as HTMLImageElement).complete);
      expect(new URL(await page.locator("h1 img").evaluate((i: HTMLImageElement) => i.currentSrc)).pathname).toBe(file);
    }
  });
});

describe("drawing a view", SLOW, () => {
  const base = { qr: false, manual: false, full: null, slots: false, dots: [], count: "", disconnect: null };
  const cases: [string, object, Partial<Shown>][] = [
    ["single waiting", single("waiting"), { ...base, status: "Naskenuj QR kód mobilom", qr: true, manual: true }],
    ["single waiting without a URL yet", single("waiting", { pairUrl: undefined }), { ...base, status: "Naskenuj QR kód mobilom" }],
    [
      "single paired",
      single("paired"),
      { ...base, status: "Mobil pripojený", disconnect: { text: "Odpojiť mobil / Pripojiť iný", disabled: false } },
    ],
    [
      "single phone away",
      single("phone_away"),
      { ...base, status: "Mobil sa odpojil, čakám na návrat…", disconnect: { text: "Odpojiť mobil / Pripojiť iný", disabled: false } },
    ],
    ["single connecting", { status: "connecting", keep: false }, { ...base, status: "Pripájam sa k serveru…" }],
    ["single offline", single("offline"), { ...base, status: "Bez internetu. Skúšam to znova…" }],
    ["a view whose multi flag is false is single mode", single("paired", { multi: false }), { ...base, status: "Mobil pripojený", disconnect: { text: "Odpojiť mobil / Pripojiť iný", disabled: false } }],
    ["room waiting, empty", room("waiting", []), { ...base, status: "Naskenuj QR kód mobilom", qr: true, manual: true }],
    [
      "room with two phones, one away",
      room("paired", [[1, false], [3, true]]),
      {
        ...base,
        status: "Ďalší môžu naskenovať ten istý QR kód",
        qr: true,
        slots: true,
        dots: [dot(1), dot(3, true)],
        count: "2/5",
        disconnect: { text: "Odpojiť všetkých", disabled: false },
      },
    ],
    [
      "room with its only phone away",
      room("phone_away", [[4, true]]),
      {
        ...base,
        status: "Ďalší môžu naskenovať ten istý QR kód",
        qr: true,
        slots: true,
        dots: [dot(4, true)],
        count: "1/5",
        disconnect: { text: "Odpojiť všetkých", disabled: false },
      },
    ],
    [
      "full room",
      room("paired", five),
      {
        ...base,
        status: "Mobil pripojený",
        full: "Plno (5/5)",
        slots: true,
        dots: [1, 2, 3, 4, 5].map((s) => dot(s)),
        count: "5/5",
        disconnect: { text: "Odpojiť všetkých", disabled: false },
      },
    ],
    [
      "room offline with phones still listed",
      room("offline", [[2, false], [5, false]]),
      {
        ...base,
        status: "Bez internetu. Skúšam to znova…",
        slots: true,
        dots: [dot(2), dot(5)],
        count: "2/5",
        disconnect: { text: "Odpojiť všetkých", disabled: false },
      },
    ],
    [
      "full room offline",
      room("offline", five),
      {
        ...base,
        status: "Bez internetu. Skúšam to znova…",
        slots: true,
        dots: [1, 2, 3, 4, 5].map((s) => dot(s)),
        count: "5/5",
        disconnect: { text: "Odpojiť všetkých", disabled: false },
      },
    ],
    ["room connecting", { status: "connecting", keep: false, multi: true, phones: [] }, { ...base, status: "Pripájam sa k serveru…" }],
  ];

  it("shows each state of both modes as the session publishes it", async () => {
    const page = await open({ reducedMotion: "reduce" });
    // One page walks through every state, so each view must fully replace what the previous drew.
    for (const order of [cases, [...cases].reverse()]) {
      for (const [name, view, expected] of order) {
        await deliver(page, view);
        expect(await shown(page), name).toMatchObject(expected);
      }
    }
  });

  it("reflects the keep and mode settings of each view in the switches", async () => {
    const page = await open();
    for (const [view, keep, multi] of [
      [single("waiting", { keep: true }), "true", "false"],
      [room("waiting", [], { keep: false }), "false", "true"],
      [room("paired", [[1, false]], { keep: true }), "true", "true"],
    ] as const) {
      await deliver(page, view);
      const s = await shown(page);
      expect([s.keep, s.multi]).toEqual([
        { checked: keep, disabled: false },
        { checked: multi, disabled: false },
      ]);
    }
  });

  it("shows the code in two groups of three digits, under the QR code only while no phone has joined", async () => {
    const page = await open();
    await deliver(page, room("waiting", [], { code: "987654", pairUrl: `${PHONE_BASE}/p/987654/t` }));
    expect(await shown(page)).toMatchObject({ manual: true, code: "987 654", host: PHONE_HOST });
    await deliver(page, room("paired", [[1, false]], { code: "987654", pairUrl: `${PHONE_BASE}/p/987654/t` }));
    expect(await shown(page)).toMatchObject({ manual: false, qr: true });
  });

  it("fades a dot to its away look, and not at all when reduced motion is preferred", async () => {
    for (const reducedMotion of ["no-preference", "reduce"] as const) {
      const page = await open({ reducedMotion });
      await deliver(page, room("paired", [[1, false], [2, false]]));
      const running = await page.evaluate((view) => {
        (window as unknown as { __zestrelDispatch(n: string, p: unknown): void }).__zestrelDispatch("zestrel://view", view);
        return document
          .getAnimations()
          .map((a) => (a as CSSTransition).transitionProperty)
          .filter((p) => p === "opacity").length;
      }, room("paired", [[1, true], [2, false]]));
      expect(running, reducedMotion).toBe(reducedMotion === "reduce" ? 0 : 1);
      await page.waitForFunction(() => getComputedStyle(document.querySelector("#slot-dots .dot")!).opacity === "0.3");
      expect((await shown(page)).dots).toEqual([dot(1, true), dot(2)]);
    }
  });
});

describe("QR code", SLOW, () => {
  async function decode(page: Page): Promise<string | undefined> {
    const { data, width, height } = await qrPixels(page);
    return jsQR(data, width, height)?.data;
  }

  /** Dark (true) or light at the centre of each module, for a symbol with one module of quiet zone. */
  async function sampledModules(page: Page, size: number): Promise<boolean[][]> {
    const { data, width } = await qrPixels(page);
    const unit = width / (size + 2);
    const dark = (x: number, y: number) => data[(Math.floor(y) * width + Math.floor(x)) * 4]! < 128;
    return Array.from({ length: size + 2 }, (_, r) =>
      Array.from({ length: size + 2 }, (_, c) => dark((c + 0.5) * unit, (r + 0.5) * unit)),
    );
  }

  it("draws the pairing URL at level M with one module of quiet zone filling 240 pixels", async () => {
    const page = await open();
    await deliver(page, single("waiting"));
    expect(await decode(page)).toBe(URL1);

    const box = await page.locator("#qr").boundingBox();
    expect([box?.width, box?.height]).toEqual([240, 240]);
    expect(await page.evaluate(() => [document.getElementById("qr")!.getAttribute("width"), document.getElementById("qr")!.getAttribute("height")])).toEqual(["240", "240"]);

    const symbol = create(URL1, { errorCorrectionLevel: "M" }).modules;
    const expected = Array.from({ length: symbol.size + 2 }, (_, r) =>
      Array.from({ length: symbol.size + 2 }, (_, c) => {
        const inside = r >= 1 && c >= 1 && r <= symbol.size && c <= symbol.size;
        return inside && Boolean(symbol.get(r - 1, c - 1));
      }),
    );
    expect(await sampledModules(page, symbol.size)).toEqual(expected);
  });

  it("redraws only for a new URL, and keeps the drawing while hidden", async () => {
    const page = await open();
    await deliver(page, single("waiting"));
    // A mark in the quiet zone survives exactly as long as nothing redraws the canvas.
    const mark = () =>
      page.evaluate(() => {
        const ctx = (document.getElementById("qr") as HTMLCanvasElement).getContext("2d")!;
        ctx.fillStyle = "#f00";
        ctx.fillRect(0, 0, 2, 2);
      });
    const marked = () =>
      page.evaluate(() => {
        const ctx = (document.getElementById("qr") as HTMLCanvasElement).getContext("2d")!;
        const [r, g] = ctx.getImageData(0, 0, 1, 1).data;
        return r === 255 && g === 0;
      });
    await mark();
    await deliver(page, single("waiting", { keep: true }));
    expect(await marked()).toBe(true);
    await deliver(page, single("paired"));
    await deliver(page, single("waiting"));
    expect(await marked()).toBe(true);
    expect(await shown(page)).toMatchObject({ qr: true });

    await deliver(page, single("waiting", { pairUrl: URL2 }));
    expect(await marked()).toBe(false);
    expect(await decode(page)).toBe(URL2);

    // The first URL again is new for the canvas, which now shows the second.
    await deliver(page, single("waiting"));
    expect(await decode(page)).toBe(URL1);
  });
});

describe("disconnect button", SLOW, () => {
  it("sends one event in single mode and comes back when a view hides it", async () => {
    const page = await open();
    await deliver(page, single("paired"));
    await page.click("#disconnect");
    await page.click("#disconnect", { force: true });
    expect(await sentEvents(page)).toEqual([{ name: "zestrel://disconnect-phone", payload: null }]);
    expect((await shown(page)).disconnect).toEqual({ text: "Odpojiť mobil / Pripojiť iný", disabled: true });

    await deliver(page, single("phone_away"));
    expect((await shown(page)).disconnect?.disabled).toBe(true);
    await deliver(page, { status: "connecting", keep: false });
    expect((await shown(page)).disconnect).toBeNull();
    await deliver(page, single("paired"));
    expect((await shown(page)).disconnect).toEqual({ text: "Odpojiť mobil / Pripojiť iný", disabled: false });
  });

  it("kicks the whole room in multi mode and stays disabled until the last phone has gone", async () => {
    const page = await open();
    await deliver(page, room("paired", [[1, false], [2, false]]));
    await page.click("#disconnect");
    await page.click("#disconnect", { force: true });
    await deliver(page, room("paired", [[2, false]]));
    await page.click("#disconnect", { force: true });
    expect(await sentEvents(page)).toEqual([{ name: "zestrel://kick-all", payload: null }]);
    expect((await shown(page)).disconnect).toEqual({ text: "Odpojiť všetkých", disabled: true });

    await deliver(page, room("waiting", []));
    expect((await shown(page)).disconnect).toBeNull();
    await deliver(page, room("paired", [[3, false]]));
    await page.click("#disconnect");
    expect(await sentEvents(page)).toEqual([
      { name: "zestrel://kick-all", payload: null },
      { name: "zestrel://kick-all", payload: null },
    ]);
  });
});

describe("mode switch", SLOW, () => {
  const focused = (page: Page) => page.evaluate(() => document.activeElement?.id);

  it("asks before a switch that would disconnect phones, with the focus on Zrušiť", async () => {
    const cases: [string, object, string, boolean][] = [
      ["single, paired", single("paired"), "Prepnutie odpojí pripojený mobil.", true],
      ["single, phone away", single("phone_away"), "Prepnutie odpojí pripojený mobil.", true],
      ["room with a phone", room("paired", [[2, false]]), "Odpojí všetky mobily.", false],
      ["room offline, phones listed", room("offline", [[1, false], [3, true]]), "Odpojí všetky mobily.", false],
    ];
    for (const [name, view, question, target] of cases) {
      const page = await open();
      await deliver(page, view);
      await page.click("#multi");
      expect((await shown(page)).confirm, name).toBe(question);
      expect(await focused(page), name).toBe("confirm-no");
      expect(await sentEvents(page), name).toEqual([]);
      // Prepnúť sends the mode fixed when the box opened.
      await page.click("#confirm-yes");
      expect((await shown(page)).confirm, name).toBeNull();
      expect(await sentEvents(page), name).toEqual([{ name: "zestrel://set-multi", payload: { on: target } }]);
    }
  });

  it("Zrušiť closes the box and sends nothing", async () => {
    const page = await open();
    await deliver(page, single("paired"));
    await page.click("#multi");
    await page.click("#confirm-no");
    expect((await shown(page)).confirm).toBeNull();
    expect(await sentEvents(page)).toEqual([]);
    expect(await page.evaluate(() => document.getElementById("confirm")!.getAttribute("role"))).toBe("alertdialog");
  });

  it("switches at once when no phone is connected", async () => {
    const cases: [string, object[], boolean][] = [
      ["single waiting", [single("waiting")], true],
      ["room without phones", [room("waiting", [])], false],
      ["single offline after a phone had paired", [single("paired"), single("offline")], true],
      ["single connecting", [{ status: "connecting", keep: false }], true],
    ];
    for (const [name, views, target] of cases) {
      const page = await open();
      for (const view of views) await deliver(page, view);
      await page.click("#multi");
      expect((await shown(page)).confirm, name).toBeNull();
      expect(await sentEvents(page), name).toEqual([{ name: "zestrel://set-multi", payload: { on: target } }]);
      expect((await shown(page)).multi.checked, name).toBe(target ? "false" : "true");
    }
  });

  it("keeps the open box and its mode while new views are drawn", async () => {
    const page = await open();
    await deliver(page, single("paired"));
    await page.click("#multi-label");
    expect((await shown(page)).confirm).toBe("Prepnutie odpojí pripojený mobil.");
    await deliver(page, room("paired", [[1, false]]));
    await deliver(page, room("waiting", []));
    expect((await shown(page)).confirm).toBe("Prepnutie odpojí pripojený mobil.");
    expect((await shown(page)).status).toBe("Naskenuj QR kód mobilom");
    await page.click("#confirm-yes");
    expect(await sentEvents(page)).toEqual([{ name: "zestrel://set-multi", payload: { on: true } }]);
  });
});

describe("keep switch", SLOW, () => {
  it("asks for the opposite of the last view's keep and moves only with the next view", async () => {
    const page = await open();
    await deliver(page, single("waiting", { keep: false }));
    await page.click("#keep");
    await page.click("#keep-label");
    expect((await shown(page)).keep.checked).toBe("false");
    await deliver(page, single("waiting", { keep: true }));
    expect((await shown(page)).keep.checked).toBe("true");
    await page.click("#keep");
    expect(await sentEvents(page)).toEqual([
      { name: "zestrel://set-keep", payload: { on: true } },
      { name: "zestrel://set-keep", payload: { on: true } },
      { name: "zestrel://set-keep", payload: { on: false } },
    ]);
  });

  it("ignores payloads that are not view records", async () => {
    const page = await open();
    await deliver(page, single("waiting", { keep: true }));
    for (const junk of [null, "waiting", [], { status: "asleep", keep: true }, { status: "paired" }, { status: "paired", keep: "yes" }]) {
      await deliver(page, junk);
    }
    expect(await shown(page)).toMatchObject({ status: "Naskenuj QR kód mobilom", keep: { checked: "true", disabled: false } });
  });
});

describe("screenshots", SLOW, () => {
  const dir = fileURLToPath(new URL("./screenshots/", import.meta.url));

  it("captures the window in the waiting, paired and room states in both schemes", async () => {
    mkdirSync(dir, { recursive: true });
    const states: [string, object][] = [
      ["waiting", single("waiting")],
      ["paired", single("paired", { keep: true })],
      ["room", room("paired", [[1, false], [2, true], [3, false]])],
      ["room-full", room("paired", five)],
    ];
    for (const scheme of ["light", "dark"] as const) {
      const page = await open({ colorScheme: scheme, reducedMotion: "reduce" });
      await page.waitForFunction(() => (document.querySelector("h1 img") as HTMLImageElement).complete);
      for (const [name, view] of states) {
        await deliver(page, view);
        // Everything fits the fixed 380 x 700 window without scrolling.
        expect(await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]), name).toEqual([380, 700]);
        await page.screenshot({ path: `${dir}${name}-${scheme}.png` });
      }
      await deliver(page, single("paired"));
      await page.click("#multi");
      await page.screenshot({ path: `${dir}confirm-${scheme}.png` });
    }
  });
});
