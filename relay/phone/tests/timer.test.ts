import { describe, expect, test } from "vitest";
import { MINUTE, TalkTimer, TIMER_STORAGE_KEY, markOf, type Buzz } from "../src/timer";

function memoryStore(): Storage {
  const m = new Map<string, string>();
  return {
    getItem: (k) => m.get(k) ?? null,
    setItem: (k, v) => void m.set(k, v),
    removeItem: (k) => void m.delete(k),
    clear: () => m.clear(),
    key: () => null,
    get length() {
      return m.size;
    },
  };
}

function rig(lengthMin = 20) {
  let now = 1_700_000_000_000;
  const store = memoryStore();
  const timer = new TalkTimer(() => now, store);
  timer.setLength(lengthMin);
  return {
    timer,
    store,
    advance: (ms: number) => (now += ms),
    /** A new page on the same phone, at the same moment. */
    reload: () => new TalkTimer(() => now, store),
  };
}

const S = 1000;

describe("talk timer", () => {
  test.each([
    // spent of a 20-minute talk -> digits and colour
    [0, "20:00", "green"],
    [15 * MINUTE - 1, "5:01", "green"],
    [15 * MINUTE, "5:00", "orange"],
    [19 * MINUTE - 1, "1:01", "orange"],
    [19 * MINUTE, "1:00", "red"],
    [20 * MINUTE, "0:00", "red"],
    [20 * MINUTE + 500, "+0:00", "red"],
    [21 * MINUTE + 23 * S, "+1:23", "red"],
    [85 * MINUTE, "+1:05:00", "red"],
  ] as const)("after %i ms it shows %s in %s", (spent, text, color) => {
    const { timer, advance } = rig(20);
    timer.start();
    advance(spent);
    expect(timer.view()).toMatchObject({ text, color, run: "running", over: text.startsWith("+") });
  });

  test("pause keeps the time still, resume goes on from there, reset goes back to the length", () => {
    const { timer, advance } = rig(10);
    expect(timer.view()).toMatchObject({ run: "idle", text: "10:00" });
    timer.start();
    advance(2 * MINUTE);
    timer.pause();
    advance(30 * MINUTE);
    expect(timer.view()).toMatchObject({ run: "paused", text: "8:00" });
    timer.start();
    advance(30 * S);
    expect(timer.view().text).toBe("7:30");
    timer.reset();
    advance(5 * S);
    expect(timer.view()).toMatchObject({ run: "idle", text: "10:00", color: "green" });
  });

  test("it keeps real time across a reload, running or paused, and ignores a broken record", () => {
    const { timer, advance, reload, store } = rig(15);
    timer.start();
    advance(4 * MINUTE);
    // The phone sleeps for six minutes and the page comes back afresh.
    advance(6 * MINUTE);
    const again = reload();
    expect(again.view()).toMatchObject({ run: "running", text: "5:00", color: "orange" });
    again.pause();
    advance(MINUTE);
    expect(reload().view()).toMatchObject({ run: "paused", text: "5:00" });

    for (const bad of ["{", "null", '{"lengthMs":"x"}', JSON.stringify({ lengthMs: 0, startedAt: null, spentMs: 0, marked: 0, overBuzz: true })]) {
      store.setItem(TIMER_STORAGE_KEY, bad);
      expect(reload().view()).toMatchObject({ run: "idle", text: "20:00" });
    }
  });

  test("a wall clock set back does not run the time backwards", () => {
    const { timer, advance } = rig(20);
    timer.start();
    advance(3 * MINUTE);
    timer.pause();
    timer.start();
    advance(-10 * MINUTE);
    expect(timer.view().text).toBe("17:00");
  });

  test("each mark buzzes once, in its own pattern; over time once a minute unless switched off", () => {
    const { timer, advance } = rig(7);
    const buzzes: Array<Buzz | undefined> = [];
    timer.start();
    // Ticks every 10 s through the whole talk and 3 minutes over.
    for (let t = 0; t < 10 * 60; t += 10) {
      const b = timer.due();
      if (b) buzzes.push(b);
      advance(10 * S);
    }
    expect(buzzes).toEqual(["five", "one", "zero", "over", "over"]);

    timer.setOverBuzz(false);
    advance(2 * MINUTE);
    expect(timer.due()).toBeUndefined();
    timer.setOverBuzz(true);
    advance(MINUTE);
    expect(timer.due()).toBe("over");
  });

  test("marks missed while the phone was locked give one buzz for the latest, not a burst, and a reload does not repeat it", () => {
    const { timer, advance, reload } = rig(20);
    timer.start();
    expect(timer.due()).toBeUndefined();
    advance(19.5 * MINUTE); // both "five" and "one" went by unseen
    expect(timer.due()).toBe("one");
    expect(timer.due()).toBeUndefined();
    expect(reload().due()).toBeUndefined();
    advance(3 * MINUTE); // zero and two over-time minutes unseen
    const after = reload();
    expect(after.due()).toBe("over");
    expect(after.due()).toBeUndefined();
  });

  test("a short talk does not buzz at its start, a paused one never, and a new length passes its marks silently", () => {
    const { timer, advance } = rig(5);
    timer.start();
    expect(timer.due()).toBeUndefined();
    advance(4 * MINUTE + 1);
    expect(timer.due()).toBe("one");
    timer.pause();
    advance(10 * MINUTE);
    expect(timer.due()).toBeUndefined();

    timer.reset();
    timer.setLength(30);
    timer.start();
    advance(10 * MINUTE);
    timer.setLength(12); // two minutes left at once: no buzz for the marks the change passed
    expect(timer.due()).toBeUndefined();
    advance(MINUTE + 1);
    expect(timer.due()).toBe("one");
  });

  test("lengths are whole minutes from 1 to 600", () => {
    const { timer } = rig(20);
    for (const bad of [0, -5, 1.5, 601, Number.NaN]) expect(timer.setLength(bad)).toBe(false);
    expect(timer.lengthMs).toBe(20 * MINUTE);
    expect(timer.setLength(600)).toBe(true);
    expect(timer.view().text).toBe("10:00:00");
  });

  test("the marks by time left: five minutes and one minute left are already marks", () => {
    const left = [20, 5.01, 5, 1.01, 1, 0.5, 0, -0.5, -1, -2.5];
    expect(left.map((l) => markOf(20 * MINUTE, (20 - l) * MINUTE))).toEqual([0, 0, 1, 1, 2, 2, 3, 3, 4, 5]);
  });
});
