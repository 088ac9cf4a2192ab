// Serves a freshly built copy of the pages on loopback and opens the pairing page in Chromium with
// a recording test double of the host.
import type { Browser, BrowserContextOptions, Page } from "playwright-core";
import { buildAndServePages, launchChromium, type Served } from "../support/browser";

export type { Served };

export const PHONE_BASE = "https://relay.zestrel.test:8443";
export const PHONE_HOST = "relay.zestrel.test:8443";

/** Builds the pages into a temporary directory and serves it on 127.0.0.1 at an ephemeral port. */
export function buildAndServe(): Promise<Served> {
  return buildAndServePages({ phoneBase: PHONE_BASE });
}

export async function launchBrowser(): Promise<{ browser: Browser; close(): Promise<void> }> {
  const browser = await launchChromium();
  return { browser, close: () => browser.close() };
}

export interface HostCall {
  kind: "invoke" | "emit";
  name: string;
  payload: unknown;
}

/**
 * Opens the pairing page at the window's size with the host double installed. `answer`, when
 * given, is delivered as a view synchronously from inside the page's view request, the way a host
 * whose overlay page answers at once would. `compositing`, when given, is the host's answer to the
 * command get_compositing (null otherwise).
 */
export async function openPairing(
  browser: Browser,
  baseUrl: string,
  options: BrowserContextOptions & { answer?: unknown; compositing?: unknown } = {},
): Promise<Page> {
  const { answer, compositing, ...contextOptions } = options;
  const context = await browser.newContext({ viewport: { width: 380, height: 700 }, ...contextOptions });
  const page = await context.newPage();
  const errors: Error[] = [];
  pageErrors.set(page, errors);
  page.on("pageerror", (err) => errors.push(err));
  await page.addInitScript(([answerView, compositingAnswer]) => {
    const w = window as unknown as Record<string, unknown>;
    const calls: unknown[] = [];
    w["__hostCalls"] = calls;
    w["zestrelTestHost"] = {
      invoke(name: string, payload: unknown) {
        calls.push({ kind: "invoke", name, payload });
        return name === "get_compositing" ? compositingAnswer : null;
      },
      emit(name: string, payload: unknown) {
        calls.push({ kind: "emit", name, payload });
        const dispatch = w["__zestrelDispatch"] as ((n: string, p: unknown) => void) | undefined;
        if (name === "zestrel://view-request" && answerView !== null && dispatch) dispatch("zestrel://view", answerView);
      },
    };
  }, [answer ?? null, compositing ?? null] as const);
  await page.goto(`${baseUrl}/pairing.html`);
  await page.waitForFunction(() => Boolean((window as unknown as Record<string, unknown>)["__zestrelDispatch"]));
  await page.waitForFunction(() => (document.getElementById("manual-hint")?.textContent ?? "") !== "");
  return page;
}

const pageErrors = new WeakMap<Page, Error[]>();

/** Uncaught errors the page has thrown so far. */
export function errorsOf(page: Page): Error[] {
  return pageErrors.get(page) ?? [];
}

export async function deliver(page: Page, view: unknown): Promise<void> {
  await page.evaluate((v) => {
    (window as unknown as { __zestrelDispatch(n: string, p: unknown): void }).__zestrelDispatch("zestrel://view", v);
  }, view);
}

export async function hostCalls(page: Page): Promise<HostCall[]> {
  return page.evaluate(() => (window as unknown as { __hostCalls: HostCall[] }).__hostCalls.slice());
}

/** Events sent by the page, without the requests it makes at start (the view, the slide-key permission). */
export async function sentEvents(page: Page): Promise<{ name: string; payload: unknown }[]> {
  return (await hostCalls(page))
    // Not the questions the page asks the host at start.
    .filter((c) => c.kind === "emit" && c.name !== "zestrel://view-request" && c.name !== "zestrel://slide-keys-permission")
    .map(({ name, payload }) => ({ name, payload }));
}

export interface Shown {
  status: string;
  qr: boolean;
  manual: boolean;
  code: string;
  host: string;
  full: string | null;
  slots: boolean;
  dots: { color: string; opacity: string }[];
  count: string;
  disconnect: { text: string; disabled: boolean } | null;
  keep: { checked: string | null; disabled: boolean };
  multi: { checked: string | null; disabled: boolean };
  confirm: string | null;
}

/** What a person sees on the page right now (elements that are not rendered read as null/false). */
export async function shown(page: Page): Promise<Shown> {
  return page.evaluate(() => {
    const el = (id: string) => document.getElementById(id) as HTMLElement;
    const visible = (id: string) => el(id).checkVisibility();
    const sw = (id: string) => ({
      checked: el(id).getAttribute("aria-checked"),
      disabled: (el(id) as HTMLButtonElement).disabled,
    });
    return {
      status: el("status").textContent ?? "",
      qr: visible("qr-wrap"),
      manual: visible("manual"),
      code: el("code").textContent ?? "",
      host: el("host").textContent ?? "",
      full: visible("full") ? el("full").textContent : null,
      slots: visible("slots"),
      dots: Array.from(el("slot-dots").children).map((d) => ({
        color: getComputedStyle(d).backgroundColor,
        opacity: getComputedStyle(d).opacity,
      })),
      count: el("slot-count").textContent ?? "",
      disconnect: visible("disconnect")
        ? { text: el("disconnect").textContent ?? "", disabled: (el("disconnect") as HTMLButtonElement).disabled }
        : null,
      keep: sw("keep"),
      multi: sw("multi"),
      confirm: visible("confirm") ? el("confirm-text").textContent : null,
    };
  });
}

/** The QR canvas as RGBA pixels. */
export async function qrPixels(page: Page): Promise<{ data: Uint8ClampedArray; width: number; height: number }> {
  const raw = await page.evaluate(() => {
    const canvas = document.getElementById("qr") as HTMLCanvasElement;
    const ctx = canvas.getContext("2d")!;
    const img = ctx.getImageData(0, 0, canvas.width, canvas.height);
    return { data: Array.from(img.data), width: img.width, height: img.height };
  });
  return { data: Uint8ClampedArray.from(raw.data), width: raw.width, height: raw.height };
}
