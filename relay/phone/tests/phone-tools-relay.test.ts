// The phone's presenter tools in Chromium with touch emulation, against the real relay binary and a
// desktop client: the desktop's offer reaches the page, the page's actions and spotlight reach the
// desktop, and a spotlight that is on comes back after the phone rejoins.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { Desktop, Phones, RelayUnderTest, relayBinary, until, type Json } from "./harness";

const binary = relayBinary();
if (!binary) console.warn("phone tools tests skipped: the relay is not built (build/relay/zestrel-relay)");

const relay = new RelayUnderTest();
const phones = new Phones();
const statusText = (page: Page) => page.locator("#status-text").textContent();
const OFFER = { t: "offer", slide: true, act: ["black", "start", "end"], spot: true };

describe.skipIf(!binary)("presenter tools against the relay", { timeout: 120_000 }, () => {
  beforeAll(async () => {
    await relay.start(binary!, ["--max-conns-per-addr", "1000", "--phone-grace", "120000"]);
    await phones.launch();
  });
  afterAll(async () => {
    await phones.close();
    await relay.stop();
  });

  async function paired(path = "/ws/desktop") {
    const desktop = await Desktop.open(relay.wsBase, path);
    const { code, token } = desktop.session;
    const phone = await phones.open(`${relay.base}/p/${code}/${token}`);
    await until("the connected state", async () => (await statusText(phone.page)) === "Pripojené");
    return { desktop, ...phone };
  }

  test("the desktop's offer shows its keys; black and a confirmed end reach the desktop as acts, each answered", async () => {
    const { desktop, page, context } = await paired();
    expect(await page.locator("#acts").isHidden()).toBe(true);
    desktop.send(OFFER);
    await until("the offered keys", () => page.locator("#acts").isVisible());
    expect(await page.locator("#acts button:visible").evaluateAll((bs) => bs.map((b) => b.textContent!.replace("\u00AD", "")))).toEqual([
      "Čierna",
      "Od začiatku",
      "Koniec",
    ]);

    const from = desktop.frames.length;
    await page.getByRole("button", { name: "Čierna obrazovka" }).tap();
    const [black] = await desktop.next("act", from);
    expect(Object.keys(black!).sort()).toEqual(["a", "id", "t"]);
    expect(black).toMatchObject({ t: "act", a: "black" });

    await page.getByRole("button", { name: "Koniec prezentácie" }).tap();
    await new Promise((r) => setTimeout(r, 500));
    expect(desktop.of("act", from)).toHaveLength(1);
    await page.locator("#act-end").tap();
    const acts = await desktop.next("act", from, 2);
    expect(acts[1]).toMatchObject({ t: "act", a: "end" });
    // Both were answered as delivered: no button says otherwise.
    await new Promise((r) => setTimeout(r, 1800));
    expect(await page.locator("#acts [data-press=failed]").count()).toBe(0);

    // A desktop session without a key route: slide buttons off, and the reason said.
    desktop.send({ t: "offer", slide: false, act: [], spot: false });
    await until("the slide buttons off", () => page.getByRole("button", { name: "Ďalej" }).isDisabled());
    expect(await page.locator("#slide-note").isVisible()).toBe(true);
    expect(await page.locator("#acts").isHidden()).toBe(true);
    await context.close();
    desktop.close();
  });

  test("spotlight: switched on it reaches the desktop, and again after the phone lost its connection and rejoined", async () => {
    const { desktop, page, context } = await paired("/ws/room/desktop");
    desktop.send(OFFER);
    const spot = page.getByRole("switch", { name: "Reflektor" });
    await until("the spotlight switch", () => spot.isVisible());
    await spot.tap();
    const [on] = await desktop.next("spot");
    expect(on).toMatchObject({ t: "spot", on: true, r: 0.15 });

    relay.proxy.cut();
    await until("the phone back", async () => desktop.of("spot").length >= 2, 30_000);
    expect(desktop.of("spot").at(-1)).toMatchObject({ t: "spot", on: true, r: 0.15 });
    await until("the connected state", async () => (await statusText(page)) === "Pripojené");

    await spot.tap();
    const spots = await desktop.next("spot", 0, 3);
    expect(spots.at(-1) as Json).toMatchObject({ t: "spot", on: false });
    await context.close();
    desktop.close();
  });
});
