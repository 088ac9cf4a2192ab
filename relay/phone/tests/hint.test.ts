import { expect, test } from "vitest";
import { GESTURE_HINT_KEY, GESTURE_HINT_MS, GestureHint, type HintStorage } from "../src/hint";

function setup(stored: Record<string, string> = {}, failing = false) {
  const shown: boolean[] = [];
  const timers: Array<{ cb: () => void; ms: number; cleared: boolean }> = [];
  const data = { ...stored };
  const storage: HintStorage = {
    getItem: (k) => {
      if (failing) throw new Error("denied");
      return data[k] ?? null;
    },
    setItem: (k, v) => {
      if (failing) throw new Error("denied");
      data[k] = v;
    },
  };
  const hint = new GestureHint(
    (v) => shown.push(v),
    storage,
    (cb, ms) => {
      timers.push({ cb, ms, cleared: false });
      return timers.length as unknown as ReturnType<typeof setTimeout>;
    },
    (t) => {
      timers[(t as unknown as number) - 1]!.cleared = true;
    },
  );
  return { hint, shown, timers, data };
}

test("first connection shows it once; the first touch hides it and it is remembered", () => {
  const { hint, shown, timers, data } = setup();
  hint.dismiss(); // a touch before it was ever shown changes nothing
  expect(data[GESTURE_HINT_KEY]).toBeUndefined();
  hint.connected();
  hint.connected(); // a rejoin while it shows does not restart it
  expect(shown).toEqual([true]);
  expect(timers).toHaveLength(1);
  hint.dismiss();
  expect(shown).toEqual([true, false]);
  expect(timers[0]!.cleared).toBe(true);
  expect(data[GESTURE_HINT_KEY]).toBe("1");
  hint.connected();
  expect(shown).toEqual([true, false]);
});

test("it ends by itself after its rounds, and a phone that has seen it never shows it", () => {
  const first = setup();
  first.hint.connected();
  expect(first.timers[0]!.ms).toBe(GESTURE_HINT_MS);
  first.timers[0]!.cb();
  expect(first.shown).toEqual([true, false]);
  expect(first.data[GESTURE_HINT_KEY]).toBe("1");

  const again = setup({ [GESTURE_HINT_KEY]: "1" });
  again.hint.connected();
  expect(again.shown).toEqual([]);
});

test("storage that refuses access still lets it show and go", () => {
  const { hint, shown } = setup({}, true);
  hint.connected();
  hint.dismiss();
  expect(shown).toEqual([true, false]);
});

test("the ? replays it from the start, seen or not, and it goes again at the next touch", () => {
  const { hint, shown, timers } = setup({ [GESTURE_HINT_KEY]: "1" });
  hint.connected();
  expect(shown).toEqual([]);
  hint.replay();
  hint.replay(); // a second press restarts it: one timer runs
  expect(shown).toEqual([true, true]);
  expect(timers.map((t) => t.cleared)).toEqual([true, false]);
  hint.dismiss();
  expect(shown).toEqual([true, true, false]);
});
