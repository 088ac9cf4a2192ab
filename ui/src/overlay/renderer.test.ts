import { describe, expect, it } from "vitest";
import { dotRadius, inkLineWidth, parseHexColor } from "./renderer";

describe("sizes from the view height", () => {
  it.each([
    // height, dot radius, glow radius, centre radius, ink line width
    [1080, 8.424, 20.2176, 2.9484, 5.4],
    [641.03, 5.000034, 12.0000816, 1.7500119, 3.20515],
    [600, 5, 12, 1.75, 3],
    [400, 5, 12, 1.75, 2],
    [360, 5, 12, 1.75, 2],
  ])("a view %f pixels high: dot %f, glow %f, centre %f, line %f", (h, dot, glow, centre, line) => {
    expect(dotRadius(h)).toBeCloseTo(dot, 9);
    expect(2.4 * dotRadius(h)).toBeCloseTo(glow, 9);
    expect(0.35 * dotRadius(h)).toBeCloseTo(centre, 9);
    expect(inkLineWidth(h)).toBeCloseTo(line, 9);
  });
});

describe("parseHexColor", () => {
  it.each([
    ["#FF3B30", [255, 59, 48]],
    ["#0A84FF", [10, 132, 255]],
    ["#ff3b30", [255, 59, 48]],
    ["#000000", [0, 0, 0]],
  ] as const)("%s", (c, rgb) => {
    expect(parseHexColor(c)).toEqual(rgb);
  });
});
