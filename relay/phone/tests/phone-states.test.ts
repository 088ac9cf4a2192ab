// The phone pages in every state they can show, at three phone sizes, in Chromium with touch
// emulation: nothing scrolls or spills, every control is big enough to hit, every text reads, and
// each state says what it should with one action at most. The link is a stand-in the test puts in
// each state (stand-in/fake-link.ts); the page, its style sheet and its modules are the real ones.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser, Page } from "playwright-core";
import {
  PHONE_STATES,
  SIZES,
  launchPhones,
  openPhone,
  phoneInState,
  phoneOfSize,
  pointLiftTap,
  serveStandIn,
  type PhoneState,
} from "./stand-in/phone-states.mjs";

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

type Layout = {
  scroll: { sw: number; sh: number; iw: number; ih: number };
  outside: string[];
  small: string[];
  spilled: string[];
  lowContrast: string[];
};

/** Everything a look at the page would catch, measured in the page. */
function measure(): Layout {
  const name = (el: Element) => `${el.tagName.toLowerCase()}${el.id ? "#" + el.id : ""}.${[...el.classList].join(".")} "${(el.textContent ?? "").trim().slice(0, 40)}"`;
  const shown = (el: Element) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && el.checkVisibility({ visibilityProperty: true, opacityProperty: true }) && !el.closest("[aria-hidden=true] svg");
  };
  const rgba = (c: string): [number, number, number, number] => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return [0, 0, 0, 0];
    const p = m[1]!.split(/[ ,/]+/).filter(Boolean).map(Number);
    return [p[0]!, p[1]!, p[2]!, p[3] ?? 1];
  };
  const over = (top: number[], below: number[]) => [0, 1, 2].map((i) => top[i]! * top[3]! + below[i]! * (1 - top[3]!)).concat(1);
  const background = (el: Element) => {
    const layers: number[][] = [];
    for (let e: Element | null = el; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let bg = [13, 13, 16, 1];
    for (const layer of layers.reverse()) bg = over(layer, bg);
    return bg;
  };
  const lum = (c: number[]) => {
    const f = (v: number) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(c[0]!) + 0.7152 * f(c[1]!) + 0.0722 * f(c[2]!);
  };
  const contrast = (a: number[], b: number[]) => {
    const [x, y] = [lum(a), lum(b)];
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  };

  const all = [...document.querySelectorAll("body *")].filter(shown);
  const controls = all.filter((el) => el.matches("button, a[href], input, [role=switch]"));
  const texts = all.filter((el) => el.matches("input") || [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== ""));
  const W = innerWidth;
  const H = innerHeight;
  const out: Layout = {
    scroll: { sw: document.scrollingElement!.scrollWidth, sh: document.scrollingElement!.scrollHeight, iw: W, ih: H },
    outside: [],
    small: [],
    spilled: [],
    lowContrast: [],
  };
  for (const el of [...controls, ...texts]) {
    const r = el.getBoundingClientRect();
    if (r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5) out.outside.push(name(el));
    // Text that spills out of its box (inline boxes have no size of their own to spill from).
    const inline = getComputedStyle(el).display === "inline" || el.matches(".visually-hidden");
    if (!inline && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)) out.spilled.push(name(el));
  }
  for (const el of controls) {
    const r = el.getBoundingClientRect();
    if (r.width < 44 - 0.01 || r.height < 44 - 0.01) out.small.push(`${name(el)} ${r.width.toFixed(1)}×${r.height.toFixed(1)}`);
  }
  for (const el of texts) {
    const fg = rgba(getComputedStyle(el).color);
    const bg = background(el);
    const ratio = contrast(over(fg, bg), bg);
    if (ratio < 4.5) out.lowContrast.push(`${name(el)} ${ratio.toFixed(2)}`);
  }
  return out;
}

/** What each state must say: the notice's title (none: no notice) and its one action. */
const EXPECTED: Record<string, { status: string; title?: string; action?: string; live: boolean }> = {
  connecting: { status: "Pripájam sa…", live: false },
  connected: { status: "Pripojené", live: true },
  "first-time-demo": { status: "Pripojené", live: true },
  room: { status: "Pripojené", live: true },
  held: { status: "Pripojené", live: true },
  drawing: { status: "Pripojené", live: true },
  "press-failed": { status: "Pripojené", live: true },
  "no-wake-lock": { status: "Pripojené", live: true },
  "timer-running": { status: "Pripojené", live: true },
  "timer-orange": { status: "Pripojené", live: true },
  "timer-red": { status: "Pripojené", live: true },
  "timer-over": { status: "Pripojené", live: true },
  tools: { status: "Pripojené", live: true },
  "act-confirm": { status: "Pripojené", live: true },
  spotlight: { status: "Pripojené", live: true },
  "no-slide-keys": { status: "Pripojené", live: false },
  "left-handed": { status: "Pripojené", live: true },
  locked: { status: "Pripojené", live: true },
  settings: { status: "Pripojené", live: true },
  reconnecting: { status: "Pripájam znova…", title: "Spojenie sa prerušilo.", action: "Skúsiť hneď", live: false },
  "desktop-away": { status: "Čakám na počítač…", title: "Počítač sa odpojil.", live: false },
  "relay-down": { status: "Nepripojené", title: "Server je nedostupný.", action: "Skúsiť znova", live: false },
  "relay-restarted": { status: "Nepripojené", title: "Server sa reštartoval a spojenie zaniklo.", action: "Zadať nový kód", live: false },
  ended: { status: "Nepripojené", title: "Počítač ukončil spojenie.", action: "Zadať nový kód", live: false },
  expired: { status: "Nepripojené", title: "Tento odkaz už neplatí.", action: "Zadať nový kód", live: false },
  "wrong-code": { status: "Nepripojené", title: "Kód sa nenašiel.", action: "Zadať kód znova", live: false },
  "rate-limited": { status: "Nepripojené", title: "Príliš veľa pokusov.", action: "Skúsiť znova", live: false },
  full: { status: "Nepripojené", title: "Miestnosť je plná (5 z 5).", action: "Skúsiť znova", live: false },
  taken: { status: "Nepripojené", title: "K počítaču je už pripojený iný mobil.", action: "Skúsiť znova", live: false },
  "bad-link": { status: "Nepripojené", title: "Tento odkaz nie je platný.", action: "Zadať kód ručne", live: false },
};

const pageStates = PHONE_STATES.filter((s) => !s.name.startsWith("code-entry"));

describe("every state at every size", { timeout: 240_000 }, () => {
  test("the state list covers the table", () => {
    expect(pageStates.map((s) => s.name).sort()).toEqual(Object.keys(EXPECTED).sort());
  });

  for (const size of SIZES) {
    test(`${size.name}: no scrolling or spilling, 44 px controls, 4.5:1 text, one action`, async () => {
      const problems: string[] = [];
      const phone = await phoneOfSize(browser, size);
      const page = phone.page;
      for (const state of PHONE_STATES) {
        await phoneInState(phone, served.base, state);
        const m = await page.evaluate(measure);
        const where = `${state.name} ${size.name}`;
        if (m.scroll.sw > m.scroll.iw || m.scroll.sh > m.scroll.ih) problems.push(`${where}: scrolls ${JSON.stringify(m.scroll)}`);
        for (const [what, list] of [["outside the screen", m.outside], ["under 44 px", m.small], ["text spills", m.spilled], ["contrast under 4.5", m.lowContrast]] as const) {
          for (const item of list) problems.push(`${where}: ${what}: ${item}`);
        }
        const want = EXPECTED[state.name];
        if (want) await checkWords(page, state, want, problems);
      }
      await phone.context.close();
      expect(problems).toEqual([]);
    });
  }
});

async function checkWords(page: Page, state: PhoneState, want: (typeof EXPECTED)[string], problems: string[]): Promise<void> {
  const where = state.name;
  const got = await page.evaluate(() => {
    const notice = document.getElementById("notice")!;
    const actions = [...notice.querySelectorAll("button, a")].filter((a) => a.checkVisibility());
    return {
      status: document.getElementById("status-text")!.textContent,
      title: notice.hidden ? undefined : document.getElementById("notice-title")!.textContent,
      actions: actions.map((a) => a.textContent),
      slidesLive: [...document.querySelectorAll<HTMLButtonElement>(".slides button")].map((b) => !b.disabled),
    };
  });
  if (got.status !== want.status) problems.push(`${where}: status ${got.status}`);
  if (got.title !== want.title) problems.push(`${where}: notice ${got.title}`);
  if (JSON.stringify(got.actions) !== JSON.stringify(want.action ? [want.action] : [])) problems.push(`${where}: actions ${JSON.stringify(got.actions)}`);
  if (got.slidesLive.some((l) => l !== want.live)) problems.push(`${where}: slide buttons live ${JSON.stringify(got.slidesLive)}`);
  if ((await page.getByRole("switch", { name: "Ponechať laser na obrazovke" }).count()) !== 1) problems.push(`${where}: the keep switch is not named by its label`);
  // Accessible names hold the words on screen.
  for (const [defaultRole, selector] of [["button", "button"], ["link", "a[href]"]] as const) {
    for (const el of await page.locator(selector).all()) {
      if (!(await el.isVisible())) continue;
      const words = (await el.innerText()).replace(/[‹›\u00AD]/g, "").trim();
      if (words === "") continue;
      const role = ((await el.getAttribute("role")) ?? defaultRole) as "button" | "link" | "switch";
      if ((await page.getByRole(role, { name: words }).and(el).count()) !== 1) problems.push(`${where}: ${role} "${words}" is not named by its words`);
    }
  }
}

const SIZE = SIZES[0]!;
const linkCall = <T>(page: Page, fn: string) => page.evaluate(`window.__link.${fn}`) as Promise<T>;

describe("a talk on the stand-in link", { timeout: 60_000 }, () => {
  test("a press that went through buzzes; one that did not says so on its button until the next press", async () => {
    const { page, context } = await openPhone(browser, served.base, SIZE);
    await linkCall(page, "join({})");
    const next = page.getByRole("button", { name: "Ďalej" });
    await next.tap();
    await expect.poll(() => page.evaluate(() => (window as never as { __vibrations: unknown[] }).__vibrations)).toEqual([30]);

    await linkCall(page, 'answer = "fail"');
    await page.getByRole("button", { name: "Späť" }).tap();
    const prev = page.locator("#prev");
    await expect.poll(() => prev.getAttribute("data-press")).toBe("failed");
    expect(await prev.innerText()).toBe("Neprešlo");
    expect(await page.locator("#press-note").textContent()).toBe("Snímka sa neprepla. Skús to znova.");
    expect(await page.evaluate(() => (window as never as { __vibrations: unknown[] }).__vibrations)).toEqual([30]);
    // It clears by itself, and at once when a later press goes through.
    await expect.poll(() => prev.getAttribute("data-press"), { timeout: 5000 }).toBe(null);

    await linkCall(page, 'answer = "hold"');
    await prev.tap();
    await prev.tap();
    expect(await linkCall(page, "held.length")).toBe(2);
    await page.evaluate(() => (window as never as { __link: { held: Array<(ok: boolean) => void> } }).__link.held[0]!(false));
    expect(await prev.getAttribute("data-press")).toBe("failed");
    await page.evaluate(() => (window as never as { __link: { held: Array<(ok: boolean) => void> } }).__link.held[1]!(true));
    expect(await prev.getAttribute("data-press")).toBe(null);
    expect(await linkCall(page, "sent.filter((m) => m.t === 'slide').map((m) => m.dir).join()")).toBe("next,prev,prev,prev");

    // Not ready: the buttons go dead at once, in every waiting state.
    for (const kind of ["reconnecting", "desktop_away", "connecting"]) {
      await linkCall(page, `set({ kind: "${kind}" })`);
      expect(await next.isDisabled()).toBe(true);
      expect(await page.locator("#keep").isDisabled()).toBe(true);
    }
    await context.close();
  });

  test("the screen stays on while joined, is taken again on coming back, and a phone without a wake lock is told once", async () => {
    const { page, context } = await openPhone(browser, served.base, SIZE);
    type W = { __wakeLocks: Array<{ released: boolean; release(): Promise<void> }> };
    const locks = () => page.evaluate(() => (window as never as W).__wakeLocks.map((l) => l.released));
    await linkCall(page, "join({})");
    await expect.poll(locks).toEqual([false]);
    // Hidden, the browser lets the lock go; visible again, the page takes a new one.
    await page.evaluate(async () => {
      await (window as never as W).__wakeLocks[0]!.release();
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await expect.poll(locks).toEqual([true, false]);
    await linkCall(page, 'set({ kind: "reconnecting" })');
    await linkCall(page, 'set({ kind: "connected" })');
    expect(await locks()).toEqual([true, false]);
    await linkCall(page, 'set({ kind: "ended" })');
    await expect.poll(locks).toEqual([true, true]);
    await context.close();

    const bare = await openPhone(browser, served.base, SIZE, undefined, { wakeLock: false });
    await linkCall(bare.page, "join({})");
    const note = bare.page.locator("#awake-note");
    expect(await note.textContent()).toBe("Vypni uzamknutie obrazovky, kým prezentuješ – tento prehliadač nevie nechať displej zapnutý.");
    expect(await bare.page.locator("#pad-hint").isVisible()).toBe(false);
    await bare.finger.down(0.5, 0.6);
    await bare.finger.up();
    expect(await note.isHidden()).toBe(true);
    expect(await bare.page.locator("#pad-hint").isVisible()).toBe(true);
    await linkCall(bare.page, 'set({ kind: "reconnecting" })');
    await linkCall(bare.page, 'join({})');
    expect(await note.isHidden()).toBe(true);
    await bare.context.close();
  });

  test("the pad shows what the computer makes of the finger: pointing, the dot held, drawing", async () => {
    const { page, context, finger } = await openPhone(browser, served.base, SIZE);
    await linkCall(page, "join({})");
    const mode = page.locator("#mode");
    expect(await mode.getAttribute("data-mode")).toBe("pointing");
    expect(await page.locator("#mode-text").textContent()).toBe("Laser");

    await pointLiftTap(finger);
    expect(await mode.getAttribute("data-mode")).toBe("held");
    expect(await page.locator("#mode-text").textContent()).toBe("Bodka stojí · ťahaj");
    // Nothing follows within the window: the computer lets the dot go, and so does the pad.
    await expect.poll(() => mode.getAttribute("data-mode"), { timeout: 3000 }).toBe("pointing");

    await pointLiftTap(finger);
    await finger.down(0.46, 0.52);
    await finger.move(0.6, 0.45);
    expect(await mode.getAttribute("data-mode")).toBe("drawing");
    expect(await page.locator("#mode-text").textContent()).toBe("Kreslíš");
    await finger.up();
    expect(await mode.getAttribute("data-mode")).toBe("pointing");

    // Undo starts the computer's gesture afresh; so does a join.
    await pointLiftTap(finger);
    await linkCall(page, "setInk(1)");
    await page.getByRole("button", { name: "Vrátiť čiaru" }).tap();
    expect(await mode.getAttribute("data-mode")).toBe("pointing");
    await context.close();
  });

  test("the ? replays the drawing demonstration, which goes at the first touch", async () => {
    const { page, context, finger } = await openPhone(browser, served.base, SIZE);
    await linkCall(page, "join({})");
    const demo = page.locator("#gesture-hint");
    expect(await demo.isHidden()).toBe(true);
    await page.getByRole("button", { name: "Ako kresliť?" }).tap();
    expect(await demo.isVisible()).toBe(true);
    expect(await page.locator("#pad-hint").isHidden()).toBe(true);
    expect(await page.locator(".gesture-steps").innerText()).toMatch(/ukáž\s+zdvihni a ťukni\s+hneď ťahaj/);
    // The ? itself is no touch on the pad: nothing went to the computer.
    expect(await linkCall(page, "sent.filter((m) => m.t === 'down').length")).toBe(0);
    await finger.down(0.5, 0.7);
    await finger.up();
    expect(await demo.isHidden()).toBe(true);
    expect(await page.locator("#pad-hint").isVisible()).toBe(true);
    await context.close();
  });

  test("too many attempts: the relay's real wait counts down, then trying again is offered", async () => {
    const { page, context } = await openPhone(browser, served.base, SIZE, "/p/123456");
    await linkCall(page, 'set({ kind: "rate_limited", waitMs: 754000 })');
    expect(await page.locator("#notice-hint").textContent()).toBe("Skús to znova o 12 min 34 s.");
    expect(await page.locator("#notice-retry").isDisabled()).toBe(true);
    await linkCall(page, 'set({ kind: "rate_limited", waitMs: 1200 })');
    expect(await page.locator("#notice-hint").textContent()).toBe("Skús to znova o 2 s.");
    await expect.poll(() => page.locator("#notice-hint").textContent(), { timeout: 4000 }).toBe("Už to môžeš skúsiť znova.");
    const starts = await linkCall<number>(page, "starts");
    await page.getByRole("button", { name: "Skúsiť znova" }).tap();
    expect(await linkCall(page, "starts")).toBe(starts + 1);
    await context.close();
  });

  test("a notice that leads to code entry goes there", async () => {
    const { page, context } = await openPhone(browser, served.base, SIZE, "/p/123456");
    await linkCall(page, 'set({ kind: "wrong_code" })');
    await Promise.all([page.waitForURL(`${served.base}/`), page.getByRole("link", { name: "Zadať kód znova" }).tap()]);
    // Code entry can be zoomed; the pad cannot.
    const viewport = await page.locator('meta[name="viewport"]').getAttribute("content");
    expect(viewport).not.toMatch(/user-scalable=no|maximum-scale/);
    await context.close();
  });

  test("only a room shows the phone's colour", async () => {
    const { page, context } = await openPhone(browser, served.base, SIZE);
    await linkCall(page, "join({})");
    expect(await page.locator("#me").isHidden()).toBe(true);
    await linkCall(page, 'join({ room: true, slot: 3, color: "#30D158" })');
    expect(await page.locator("#me").innerText()).toBe("Tvoja farba · prezentujúci 3");
    const swatch = await page.locator(".swatch").boundingBox();
    expect(swatch!.width).toBe(swatch!.height);
    await context.close();
  });
});
