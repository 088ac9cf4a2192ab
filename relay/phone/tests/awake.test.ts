import { expect, test } from "vitest";
import { ScreenAwake, type WakeLockLike } from "../src/awake";

type Sentinel = { released: boolean; release(): Promise<void>; addEventListener(t: "release", cb: () => void): void; fire(): void };

/** A wake lock whose requests the test answers: "grant", or an error name to refuse with. */
function fakeApi(answers: string[]) {
  const granted: Sentinel[] = [];
  const api: WakeLockLike = {
    request: async () => {
      const answer = answers.shift() ?? "grant";
      if (answer !== "grant") throw Object.assign(new Error(answer), { name: answer });
      const listeners: Array<() => void> = [];
      const s: Sentinel = {
        released: false,
        release: async () => s.fire(),
        addEventListener: (_t, cb) => listeners.push(cb),
        fire: () => {
          if (s.released) return;
          s.released = true;
          listeners.forEach((cb) => cb());
        },
      };
      granted.push(s);
      return s;
    },
  };
  return { api, granted };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

test("held while wanted, taken again on showing after the browser let it go, let go when not wanted", async () => {
  const { api, granted } = fakeApi([]);
  let told = 0;
  const awake = new ScreenAwake(api, () => true, () => told++);
  awake.want(true);
  awake.want(true); // no second request while one is on its way or held
  await settle();
  expect(granted).toHaveLength(1);
  expect(awake.held).toBe(true);
  awake.shown(); // still held: nothing to do
  await settle();
  expect(granted).toHaveLength(1);
  granted[0]!.fire(); // the page was hidden
  expect(awake.held).toBe(false);
  awake.shown();
  await settle();
  expect(granted).toHaveLength(2);
  awake.want(false);
  expect(granted[1]!.released).toBe(true);
  awake.shown();
  await settle();
  expect(granted).toHaveLength(2);
  expect(told).toBe(0);
});

test.each([
  ["no wake lock at all", undefined, true, 1],
  ["refused by policy while visible", ["NotAllowedError"], true, 1],
  ["refused while hidden (tried again on showing)", ["NotAllowedError"], false, 0],
  ["refused for another reason (battery)", ["AbortError"], true, 0],
] as const)("%s: told %#", async (_what, answers, visible, expectTold) => {
  const fake = answers ? fakeApi([...answers]) : undefined;
  let told = 0;
  const awake = new ScreenAwake(fake?.api, () => visible, () => told++);
  awake.want(true);
  await settle();
  awake.want(false);
  awake.want(true); // told once at most
  await settle();
  expect(told).toBe(expectTold);
});

test("a lock granted after it stopped being wanted is let go at once", async () => {
  const { api, granted } = fakeApi([]);
  const awake = new ScreenAwake(api, () => true, () => {});
  awake.want(true);
  awake.want(false);
  await settle();
  expect(granted[0]!.released).toBe(true);
  expect(awake.held).toBe(false);
});
