// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { UsageBar, fillEasing } from "./UsageBar";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the fill's easing", () => {
  test.each([
    // pixels moved -> timing
    [0, "steps(1, start)"],
    [1.9, "steps(1, start)"],
    [2, "steps(2, start)"],
    [3.4, "steps(2, start)"],
    [-7, "steps(4, start)"],
    [8, "steps(8, start)"],
    [15.9, "steps(8, start)"],
    [24, "steps(8, start)"],
    [-300, "steps(8, start)"],
  ])("a move of %d px: %s", (px, timing) => expect(fillEasing(px)).toBe(timing));

  test.each([
    // track px, from %, to % -> timing of the move
    [400, 50, 51, "steps(4, start)"],
    [400, 50, 80, "steps(8, start)"],
    [400, 80, 79.5, "steps(2, start)"],
    [100, 10, 30, "steps(8, start)"],
    [0, 10, 90, "steps(1, start)"],
  ])("on a %d px track, %d%% to %d%%: %s", (trackPx, from, to, timing) => {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(trackPx);
    const { rerender } = render(<UsageBar percent={from} barTestId="fill" />);
    rerender(<UsageBar percent={to} barTestId="fill" />);
    const fill = screen.getByTestId("fill");
    expect(fill.style.clipPath).toBe(`inset(0 ${100 - to}% 0 0)`);
    expect(fill.style.backgroundSize).toBe(`${to}% 100%`);
    expect(fill.style.transitionTimingFunction).toBe(timing);
  });
});
