import { describe, expect, test } from "vitest";
import { barHeight, chartScale } from "./BarChart";
import { fillWidth, usageFill } from "./UsageBar";

describe("bar heights in pixels", () => {
  test.each([
    // value, scale, tallest, least, scale floor -> px
    [3, 6, 120, 4, 0.1, 60],
    [6, 6, 120, 4, 0.1, 120],
    [0, 6, 120, 4, 0.1, 4],
    [0.01, 6, 120, 4, 0.1, 4],
    [0.05, 0, 120, 4, 0.1, 60],
    [-2, 6, 80, 8, 1, 8],
    [Number.NaN, 6, 80, 8, 1, 8],
    [500, 0, 80, 8, 1, 40_000],
  ])("value %d on scale %d, %d px tall, at least %d px (floor %d): %d px", (v, s, max, min, floor, px) => {
    expect(barHeight(v, s, max, min, floor)).toBeCloseTo(px, 9);
  });

  test("the scale is the largest finite value, 0 for none", () => {
    expect([chartScale([1, 7.5, 3]), chartScale([]), chartScale([Number.NaN, -1])]).toEqual([7.5, 0, 0]);
  });
});

describe("usage bar fill", () => {
  test.each([
    [50, {}, "bg-linear-to-r/srgb from-brand-blue to-brand-green"],
    [85, { warning: 80, critical: 90 }, "bg-warning"],
    [90, { warning: 80, critical: 90 }, "bg-danger"],
    [99, { warning: 0, critical: 0 }, "bg-linear-to-r/srgb from-brand-blue to-brand-green"],
    [99, { critical: 90, fill: "bg-slate" }, "bg-slate"],
  ])("%d%% with %j", (p, limits, fill) => expect(usageFill(p, limits)).toBe(fill));

  test.each([
    [42.5, 42.5],
    [180, 100],
    [-3, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 100],
  ])("width of %d%% is %d%%", (p, w) => expect(fillWidth(p)).toBe(w));
});
