// The instance a session lives on goes away (kill -9, or SIGTERM as in a rolling restart): the
// desktop page's own session code resumes on another instance with the same code, and the phone
// page's own link brings the phones back with their resume values; everything goes through the
// balancer, as it would in production.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { until } from "../harness";
import { PhoneLink, type LinkState, type SocketLike as PhoneSocket } from "../../phone/src/link";
import { parsePhonePath } from "../../phone/src/wire";
import { MultiSession } from "../../../ui/src/overlay/multi-session";
import { RecordingSink } from "../../../ui/src/overlay/relay-fakes";
import type { SocketLike as DesktopSocket } from "../../../ui/src/overlay/relay-socket";
import { SingleSession, type RelaySession } from "../../../ui/src/overlay/single-session";
import type { ViewState } from "../../../ui/src/overlay/view-state";
import { Cluster, clusterHealth, nodeSocket } from "./harness";

let c: Cluster;
const stops: (() => void)[] = [];

beforeAll(async () => {
  c = await Cluster.start({ args: ["--verbose"] });
});

afterAll(async () => {
  for (const stop of stops) stop();
  await c?.stop();
});

/** A desktop page session (single or room) through the balancer, recording what its pointers get. */
function desktopPage(room: boolean) {
  const log: string[] = [];
  const views: ViewState[] = [];
  const options = { factory: (url: string) => nodeSocket<DesktopSocket>(url) };
  const session: RelaySession = room
    ? new MultiSession(c.ws, c.origin, (slot) => new RecordingSink(log, `${slot}:`), options)
    : new SingleSession(c.ws, c.origin, new RecordingSink(log, "1:"), options);
  session.onView = (v) => views.push(v);
  stops.push(() => session.stop());
  session.start();
  return { session, log, views };
}

/** A phone page's link through the balancer, joined with the QR code of the desktop's view. */
async function phonePage(view: ViewState) {
  const target = parsePhonePath(new URL(view.pairUrl!).pathname);
  if (!target) throw new Error(`no code and token in ${view.pairUrl}`);
  const states: LinkState["kind"][] = [];
  const link = new PhoneLink({
    url: `${c.ws}/ws/phone`,
    target,
    createSocket: (url) => nodeSocket<PhoneSocket>(url, c.origin),
  });
  link.onState = (s) => states.push(s.kind);
  stops.push(() => link.leave());
  link.start();
  await until(() => link.state.kind === "connected", 10_000, "the phone's welcome");
  return { link, states };
}

const BROKEN: LinkState["kind"][] = ["ended", "expired", "relay_down", "wrong_code", "rate_limited", "full", "taken"];

describe("relay cluster: an instance dies", () => {
  it.each([
    ["kill -9", "SIGKILL"],
    ["SIGTERM (a rolling restart)", "SIGTERM"],
  ] as const)("single, %s: the desktop page resumes elsewhere with its code, the phone comes back and streams", async (how, signal) => {
    c.lb.route(0);
    const desk = desktopPage(false);
    await until(() => desk.session.current.status === "waiting", 10_000, "a code");
    const before = desk.session.current;
    const phone = await phonePage(before); // on b
    await until(() => desk.session.current.status === "paired", 10_000, "pairing");
    expect(phone.link.send({ t: "down", seq: 1, x: 0.25, y: 0.5, ts: 1 })).toBe(true);
    await until(() => desk.log.includes("1:down 0.25 0.5 1"), 10_000, `the first touch; phone ${phone.states.join(",")}, desktop ${desk.views.map((v) => v.status).join(",")}, log ${desk.log.join(",")}: ${c.stderr()}`);

    const killedAt = Date.now();
    await c.kill("a", signal);
    await until(() => desk.views.some((v) => v.status === "offline"), 10_000, "the desktop to notice");
    await until(() => desk.session.current.status === "paired", 30_000, `the session to come back: ${c.stderr()}`);
    console.log(`single: desktop resumed and paired ${Date.now() - killedAt} ms after ${how} of its instance`);
    expect(desk.session.current.code).toBe(before.code);
    // The page never gave the session up for a fresh one.
    expect(desk.views.filter((v) => v.status === "connecting")).toEqual([]);

    await until(() => phone.link.ready, 30_000, "the phone to be ready");
    phone.link.send({ t: "move", seq: 2, x: 0.75, y: 0.5, ts: 2 });
    phone.link.send({ t: "up", seq: 3, ts: 3 });
    await until(() => desk.log.includes("1:up 3"), 10_000, `the phone's touches after the take-over; log ${desk.log.join(", ")}`);
    expect(desk.log.slice(-2)).toEqual(["1:move 0.75 0.5 2", "1:up 3"]);
    expect(phone.states.filter((s) => BROKEN.includes(s))).toEqual([]);
    expect(phone.link.welcome?.slot).toBe(1);

    desk.session.end();
    await until(() => phone.link.state.kind === "ended", 10_000, "the phone to hear the end");
    await c.startInstance("a");
  }, 90_000);

  it("room: phones on the dying and on the surviving instances rejoin in their slots and stream again", async () => {
    c.lb.route(0);
    const desk = desktopPage(true);
    await until(() => desk.session.current.status === "waiting", 10_000, "a code");
    const before = desk.session.current;
    const phones: Awaited<ReturnType<typeof phonePage>>[] = [];
    // Round-robin from here: b, c, a.
    for (let i = 0; i < 3; i++) phones.push(await phonePage(before));
    expect(phones.map((p) => p.link.welcome?.slot)).toEqual([1, 2, 3]);
    await until(() => desk.session.current.phones?.length === 3, 10_000, "three phones");

    const killedAt = Date.now();
    await c.kill("a");
    const allBack = () => {
      const v = desk.session.current;
      return v.status === "paired" && v.phones?.length === 3 && v.phones.every((p) => !p.away) && phones.every((p) => p.link.ready);
    };
    await until(
      () => desk.views.some((v) => v.status === "offline") && allBack(),
      40_000,
      `the room to come back: ${JSON.stringify(desk.session.current)} ${c.stderr()}`,
    );
    console.log(`room: desktop and three phones back ${Date.now() - killedAt} ms after kill -9 of the desktop's instance`);
    expect(desk.session.current.code).toBe(before.code);
    expect(phones.map((p) => p.link.welcome?.slot)).toEqual([1, 2, 3]);
    expect(phones[2]!.states).toContain("reconnecting"); // the one on a came back with its presume
    expect(desk.views.filter((v) => v.status === "connecting")).toEqual([]);

    for (const [i, p] of phones.entries()) p.link.send({ t: "down", seq: 100, x: 0.1 * (i + 1), y: 0.5, ts: 100 + i });
    await until(() => [1, 2, 3].every((s) => desk.log.includes(`${s}:down ${0.1 * s} 0.5 ${99 + s}`)), 10_000, `touches: ${desk.log.join(", ")}`);
    for (const p of phones) expect(p.states.filter((s) => BROKEN.includes(s))).toEqual([]);

    desk.session.setKeep(true);
    await until(() => phones.every((p) => p.link.keep), 10_000, "keep to reach every phone");
    desk.session.end();
    await until(() => phones.every((p) => p.link.state.kind === "ended"), 10_000, "the phones to hear the end");
  }, 90_000);

  it("counts a killed instance out of the cluster on /healthz", async () => {
    await until(async () => (await clusterHealth(c.get("b"))).body.cluster?.instances === 2, 60_000, "two live instances");
    expect((await clusterHealth(c.get("c"))).body.cluster?.instances).toBe(2);
  }, 90_000);
});
