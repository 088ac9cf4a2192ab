import { expect, test } from "vitest";
import { inkText, slotText, waitText } from "../src/texts";

test.each([
  [754_000, "Skús to znova o 12 min 34 s."],
  [120_000, "Skús to znova o 2 min."],
  [1_800_000, "Skús to znova o 30 min."],
  [59_001, "Skús to znova o 1 min."],
  [1, "Skús to znova o 1 s."],
  [0, "Už to môžeš skúsiť znova."],
  [-5, "Už to môžeš skúsiť znova."],
  [Number.NaN, "Už to môžeš skúsiť znova."],
])("the wait %d ms reads %s", (ms, text) => {
  expect(waitText(ms)).toBe(text);
});

test("ink counts and the slot line", () => {
  expect([0, 1, 2, 4, 5, 21].map(inkText)).toEqual([
    "Kresba: 0 čiar", "Kresba: 1 čiara", "Kresba: 2 čiary", "Kresba: 4 čiary", "Kresba: 5 čiar", "Kresba: 21 čiar",
  ]);
  expect(slotText(true, 2)).toBe("Tvoja farba · prezentujúci 2");
  expect(slotText(false, 1)).toBeUndefined();
});
