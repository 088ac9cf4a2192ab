// Processes that stop answering without going away (SIGSTOP): the engine, and the instance a
// session lives on. The instances notice a stalled engine as they notice a lost one, drop what
// went stale meanwhile, and a paused home ends with its phones and desktop in agreement.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Client, joinPhone, openDesktop, until } from "../harness";
import { PhoneLink, type LinkState, type SocketLike as PhoneSocket } from "../../phone/src/link";
import { parsePhonePath } from "../../phone/src/wire";
import { RecordingSink } from "../../../ui/src/overlay/relay-fakes";
import type { SocketLike as DesktopSocket } from "../../../ui/src/overlay/relay-socket";
import { SingleSession } from "../../../ui/src/overlay/single-session";
import type { ViewState } from "../../../ui/src/overlay/view-state";
import { Cluster, NAMES, clusterHealth, nodeSocket, waitForText } from "./harness";

let c: Cluster;
const stops: (() => void)[] = [];

beforeAll(async () => {
  c = await Cluster.start({ args: ["--error-delay", "50", "--verbose"] });
});

afterAll(async () => {
  for (const stop of stops) stop();
  await c?.stop();
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const move = (seq: number) => `{"t":"move","seq":${seq},"x":0.5,"y":0.5,"ts":${seq}}`;

describe("relay cluster: a stalled engine", () => {
  it("is seen within moments (503, 1013, a log line), and the moves sent meanwhile are not delivered late", async () => {
    const s = await openDesktop(c.get("a"));
    const [phone] = await joinPhone(c.get("b"), s);
    await s.desktop.nextOfType("paired");
    phone.send(move(1));
    expect(await s.desktop.nextText()).toBe(move(1));

    const stalledAt = Date.now();
    c.engine.signal("SIGSTOP");
    let seq = 1;
    const streaming = setInterval(() => phone.send(move(++seq)), 20);
    try {
      for (const name of NAMES) {
        await until(async () => (await clusterHealth(c.get(name))).status === 503, 10_000, `/healthz of ${name} to say 503`);
      }
      console.log(`stalled engine: every instance answered 503 ${Date.now() - stalledAt} ms after the stall began`);
      const { body } = await clusterHealth(c.get("a"));
      expect(body).toMatchObject({ ok: false, cluster: { engine: "down" } });
      for (const name of NAMES) await waitForText(c.get(name).stderr, "cluster engine connection lost");
      const refused = await Client.open(`${c.get("c").ws}/ws/desktop`);
      expect(await refused.waitClosed(5_000)).toBe(1013);
      await sleep(2_500);
    } finally {
      clearInterval(streaming);
      c.engine.signal("SIGCONT");
    }
    const lastStalled = seq;
    for (const name of NAMES) await waitForText(c.get(name).stderr, "cluster engine connection restored", 30_000);

    // Nothing from the stall arrives after the fact; the stream goes on with what is sent now.
    await until(
      async () => {
        phone.send(move(++seq));
        await sleep(200);
        return s.desktop.frames.includes(move(seq));
      },
      15_000,
      `streaming after the stall: ${c.stderr().slice(-3000)}`,
    );
    const late = s.desktop.unread().filter((f) => {
      const n = (JSON.parse(f) as { seq?: number }).seq ?? 0;
      return n > 1 && n <= lastStalled;
    });
    console.log(`stalled engine: ${lastStalled - 1} moves sent during the stall, ${late.length} delivered after it`);
    expect(late).toEqual([]);

    s.desktop.send({ t: "end" });
    await phone.waitClosed();
  }, 90_000);
});

describe("relay cluster: a paused home", () => {
  it("ends with the desktop and its phone in agreement, streaming again", async () => {
    // The desktop page on a, the phone page on b, each dialing its instance directly.
    const log: string[] = [];
    const views: ViewState[] = [];
    const session = new SingleSession(c.get("a").ws, c.origin, new RecordingSink(log, "1:"), {
      factory: (url: string) => nodeSocket<DesktopSocket>(url),
    });
    session.onView = (v) => views.push(v);
    stops.push(() => session.stop());
    session.start();
    await until(() => session.current.status === "waiting", 10_000, "a code");
    const target = parsePhonePath(new URL(session.current.pairUrl!).pathname)!;
    const states: LinkState["kind"][] = [];
    const link = new PhoneLink({
      url: `${c.get("b").ws}/ws/phone`,
      target,
      createSocket: (url) => nodeSocket<PhoneSocket>(url, c.origin),
    });
    link.onState = (st) => states.push(st.kind);
    stops.push(() => link.leave());
    link.start();
    await until(() => link.state.kind === "connected" && session.current.status === "paired", 10_000, "pairing");
    link.send({ t: "down", seq: 1, x: 0.5, y: 0.5, ts: 1 });
    await until(() => log.includes("1:down 0.5 0.5 1"), 10_000, "the first touch");

    const home = c.get("a").proc;
    home.kill("SIGSTOP");
    try {
      await sleep(8_000);
    } finally {
      home.kill("SIGCONT");
    }

    let seq = 1;
    await until(
      async () => {
        if (link.ready) link.send({ t: "move", seq: ++seq, x: 0.25, y: 0.5, ts: seq });
        await sleep(300);
        return session.current.status === "paired" && log.includes(`1:move 0.25 0.5 ${seq}`);
      },
      40_000,
      `the pair to stream again: phone ${states.join(",")}, desktop ${views.map((v) => v.status).join(",")}: ${c.stderr().slice(-4000)}`,
    );
    expect(states.filter((st) => st === "error" || st === "ended" || st === "lost")).toEqual([]);
    expect(link.state.kind).toBe("connected");
    // The desktop shows its one phone, present.
    await sleep(1_000);
    expect(session.current.status).toBe("paired");

    session.end();
    await until(() => link.state.kind === "ended", 10_000, "the phone to hear the end");
  }, 90_000);
});
