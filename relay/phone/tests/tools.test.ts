import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ConfirmGate, DEFAULT_PREFS, HoldToUnlock, loadPrefs, Pinch, PREFS_STORAGE_KEY, savePrefs } from "../src/tools";

describe("remembered settings", () => {
  test("come back as saved; anything broken or out of range falls back member by member", () => {
    const m = new Map<string, string>();
    const store = { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
    expect(loadPrefs(store)).toEqual(DEFAULT_PREFS);
    savePrefs(store, { leftHand: true, spot: true, spotR: 0.3, locked: true });
    expect(loadPrefs(store)).toEqual({ leftHand: true, spot: true, spotR: 0.3, locked: true });
    m.set(PREFS_STORAGE_KEY, JSON.stringify({ leftHand: "yes", spot: true, spotR: 9 }));
    expect(loadPrefs(store)).toEqual({ ...DEFAULT_PREFS, spot: true, spotR: 0.5 });
    m.set(PREFS_STORAGE_KEY, "{");
    expect(loadPrefs(store)).toEqual(DEFAULT_PREFS);
    expect(loadPrefs(undefined)).toEqual(DEFAULT_PREFS);
  });
});

describe("the second tap", () => {
  test("start, start here and end go only on a second tap of the same button within 2 s; black and white at once", () => {
    let now = 0;
    const gate = new ConfirmGate(() => now);
    expect(gate.tap("black")).toBe("go");
    expect(gate.tap("white")).toBe("go");
    expect(gate.tap("start")).toBe("armed");
    expect(gate.pending).toBe("start");
    now = 2000;
    expect(gate.tap("start")).toBe("go");
    expect(gate.pending).toBeUndefined();

    expect(gate.tap("end")).toBe("armed");
    now = 4001; // too late: this tap arms it again
    expect(gate.pending).toBeUndefined();
    expect(gate.tap("end")).toBe("armed");
    expect(gate.tap("start_here")).toBe("armed"); // another button takes over the arming
    expect(gate.tap("end")).toBe("armed");
    expect(gate.tap("black")).toBe("go"); // and any other press disarms
    expect(gate.tap("end")).toBe("armed");
    gate.disarm();
    expect(gate.tap("end")).toBe("armed");
  });
});

describe("pinch", () => {
  test("the radius follows the fingers' distance from where the pinch began, held within range", () => {
    const p = new Pinch();
    expect(p.down(1, 100, 100, 0.15)).toBe(false);
    expect(p.move(1, 110, 100)).toBeUndefined(); // one finger: no pinch
    expect(p.down(2, 210, 100, 0.15)).toBe(true); // 100 px apart
    expect(p.active).toBe(true);
    expect(p.down(3, 0, 0, 0.15)).toBe(false); // a third finger is not part of it
    expect(p.move(2, 310, 100)).toBe(0.3); // twice as far apart
    expect(p.move(2, 125, 100)).toBe(0.05); // a quarter: held at the smallest
    expect(p.move(2, 2000, 100)).toBe(0.5);
    expect(p.move(3, 50, 50)).toBeUndefined();
    expect(p.up(2)).toBe(true);
    expect(p.active).toBe(false);
    expect(p.move(1, 120, 100)).toBeUndefined();
    // A new second finger starts a new pinch from the radius given then.
    expect(p.down(4, 120, 200, 0.3)).toBe(true);
    expect(p.move(4, 120, 150)).toBe(0.15);
    expect(p.up(1)).toBe(true);
    expect(p.up(4)).toBe(false);
  });

  test("two fingers on one spot do not start a pinch", () => {
    const p = new Pinch();
    p.down(1, 50, 50, 0.15);
    expect(p.down(2, 50, 50, 0.15)).toBe(false);
    expect(p.has(2)).toBe(false);
  });
});

describe("pocket lock", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  test("opens only to a press held a full second", () => {
    const unlock = vi.fn();
    const hold = new HoldToUnlock(unlock);
    hold.press();
    vi.advanceTimersByTime(999);
    hold.release();
    vi.advanceTimersByTime(5000);
    expect(unlock).not.toHaveBeenCalled();
    hold.press();
    hold.press(); // a repeated key does not restart the count
    vi.advanceTimersByTime(1000);
    expect(unlock).toHaveBeenCalledOnce();
    expect(hold.holding).toBe(false);
  });
});
