import { describe, expect, test } from "vitest";
import { normalise, padSize, phoneTime, TouchStream, type TouchFrame } from "../src/pad";

const rect = { left: 10, top: 20, width: 200, height: 400 };

test("positions are relative to the pad and held at its edges", () => {
  expect(normalise(10, 20, rect)).toEqual({ x: 0, y: 0 });
  expect(normalise(210, 420, rect)).toEqual({ x: 1, y: 1 });
  expect(normalise(110, 120, rect)).toEqual({ x: 0.5, y: 0.25 });
  expect(normalise(-50, 1000, rect)).toEqual({ x: 0, y: 1 });
  expect(normalise(5, 5, { left: 0, top: 0, width: 0, height: 0 })).toEqual({ x: 0, y: 0 });
});

test("the pad size stays within 1..10000 and is absent while the pad has no area", () => {
  expect(padSize(rect)).toEqual({ w: 200, h: 400 });
  expect(padSize({ ...rect, width: 0.4, height: 20000 })).toEqual({ w: 1, h: 10000 });
  expect(padSize({ ...rect, width: 0 })).toBeUndefined();
});

test("phone times are never negative", () => {
  expect(phoneTime(1234.5678)).toBe(1234.6);
  expect(phoneTime(-3)).toBe(0);
  expect(phoneTime(Number.NaN)).toBe(0);
});

describe("TouchStream", () => {
  function setup() {
    const sent: TouchFrame[] = [];
    const frames: Array<() => void> = [];
    const s = new TouchStream((f) => sent.push(f), (cb) => frames.push(cb));
    const nextFrame = () => frames.splice(0).forEach((cb) => cb());
    return { s, sent, nextFrame };
  }

  test("numbers down, move and up in order, one finger at a time", () => {
    const { s, sent, nextFrame } = setup();
    s.down(1, 0.1, 0.2, 10);
    s.down(2, 0.9, 0.9, 11); // a second finger is ignored
    nextFrame();
    s.move(2, 0.8, 0.8, 12);
    s.move(1, 0.3, 0.4, 26);
    nextFrame();
    s.up(2, 30);
    s.up(1, 42);
    expect(sent).toEqual([
      { t: "down", seq: 1, x: 0.1, y: 0.2, ts: 10 },
      { t: "move", seq: 2, x: 0.3, y: 0.4, ts: 26 },
      { t: "up", seq: 3, ts: 42 },
    ]);
    s.down(2, 0.5, 0.5, 50);
    expect(sent.at(-1)).toEqual({ t: "down", seq: 4, x: 0.5, y: 0.5, ts: 50 });
  });

  test("sends the first move of a frame at once and only the latest of the rest on the next frame", () => {
    const { s, sent, nextFrame } = setup();
    s.down(1, 0, 0, 0);
    nextFrame();
    s.move(1, 0.1, 0.1, 4);
    s.move(1, 0.2, 0.2, 8);
    s.move(1, 0.3, 0.3, 12);
    expect(sent.map((f) => f.t)).toEqual(["down", "move"]);
    nextFrame();
    expect(sent.at(-1)).toEqual({ t: "move", seq: 3, x: 0.3, y: 0.3, ts: 12 });
    // A held-back move goes out before the up, never after it.
    s.move(1, 0.4, 0.4, 14);
    s.up(1, 15);
    expect(sent.slice(-2)).toEqual([
      { t: "move", seq: 4, x: 0.4, y: 0.4, ts: 14 },
      { t: "up", seq: 5, ts: 15 },
    ]);
  });

  test("after a reset the old finger sends nothing more and sequence numbers keep growing", () => {
    const { s, sent, nextFrame } = setup();
    s.down(1, 0, 0, 0);
    s.move(1, 0.5, 0.5, 5); // held back: same frame as the down
    s.reset();
    nextFrame();
    s.move(1, 0.6, 0.6, 20);
    s.up(1, 21);
    expect(sent.map((f) => f.t)).toEqual(["down"]);
    s.down(7, 0.2, 0.2, 30);
    expect(sent.at(-1)).toMatchObject({ t: "down", seq: 2 });
  });

  test("a cancelled finger lifts once, after its held-back move; without a finger it sends nothing", () => {
    const { s, sent } = setup();
    s.cancel(1);
    s.down(1, 0, 0, 0);
    s.move(1, 0.5, 0.5, 5);
    s.cancel(9);
    s.cancel(10);
    s.up(1, 11);
    expect(sent.map((f) => [f.t, f.seq])).toEqual([["down", 1], ["move", 2], ["up", 3]]);
  });
});
