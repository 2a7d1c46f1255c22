// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { UsageBar, fillSteps } from "./UsageBar";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** The share the fill shows now, from its clip and the size of its gradient (which must agree). */
function drawn(fill: HTMLElement): number {
  const clipped = Number(/^inset\(0 ([\d.]+)% 0 0\)$/.exec(fill.style.clipPath)![1]);
  const sized = Number(/^([\d.]+)% 100%$/.exec(fill.style.backgroundSize)![1]);
  expect(100 - clipped).toBeCloseTo(sized, 6);
  return sized;
}

describe("the fill's moves", () => {
  test.each([
    // pixels moved -> steps
    [0, 1],
    [1.9, 1],
    [2, 2],
    [3.4, 2],
    [-7, 4],
    [8, 8],
    [15.9, 8],
    [-300, 8],
  ])("a move of %d px takes %d steps", (px, steps) => expect(fillSteps(px)).toBe(steps));

  test.each([
    // track px, from %, to % -> the shares drawn at once and then every 50 ms until the move ends
    [400, 50, 80, [53.75, 57.5, 61.25, 65, 68.75, 72.5, 76.25, 80, 80]],
    [400, 50, 51, [50.25, 50.25, 50.5, 50.5, 50.75, 50.75, 51, 51]],
    [400, 80, 79.5, [79.75, 79.75, 79.75, 79.75, 79.5, 79.5]],
    [0, 10, 90, [90]],
    [400, 50, 50.1, [50]],
  ])("a %d px track moved from %d to %d percent draws %j", (trackPx, from, to, seen) => {
    vi.useFakeTimers();
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(trackPx);
    const { rerender } = render(<UsageBar percent={from} barTestId="fill" />);
    const fill = screen.getByTestId("fill");
    expect(drawn(fill)).toBe(from);
    rerender(<UsageBar percent={to} barTestId="fill" />);
    const shares = [drawn(fill)];
    while (shares.length < seen.length) {
      vi.advanceTimersByTime(50);
      shares.push(drawn(fill));
    }
    expect(shares).toEqual(seen);
    expect(vi.getTimerCount()).toBe(0);
  });

  test("moves under half a pixel are drawn once they add up to one that shows", () => {
    vi.useFakeTimers();
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(400);
    const { rerender } = render(<UsageBar percent={50} barTestId="fill" />);
    const fill = screen.getByTestId("fill");
    const shares = [50.05, 50.1, 50.05, 50.2].map((p) => {
      rerender(<UsageBar percent={p} barTestId="fill" />);
      vi.advanceTimersByTime(50);
      return drawn(fill);
    });
    expect(shares).toEqual([50, 50, 50, 50.2]);
    expect(vi.getTimerCount()).toBe(0);
  });

  test("a new share mid-move starts from what is drawn, and bars that move together step together", () => {
    vi.useFakeTimers();
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(400);
    const bars = (a: number, b: number) => (
      <>
        <UsageBar percent={a} barTestId="a" />
        <UsageBar percent={b} barTestId="b" />
      </>
    );
    const { rerender, unmount } = render(bars(0, 0));
    rerender(bars(80, 40));
    vi.advanceTimersByTime(150);
    expect([drawn(screen.getByTestId("a")), drawn(screen.getByTestId("b"))]).toEqual([40, 20]);
    rerender(bars(0, 40));
    expect(drawn(screen.getByTestId("a"))).toBe(35);
    vi.advanceTimersByTime(50);
    expect([drawn(screen.getByTestId("a")), drawn(screen.getByTestId("b"))]).toEqual([30, 25]);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  test("a bar out of sight takes its new share at once, and moves again once back in sight", () => {
    vi.useFakeTimers();
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(400);
    let report: (entries: { target: Element; isIntersecting: boolean }[]) => void = () => undefined;
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(cb: typeof report) {
          report = cb;
        }
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    const { rerender } = render(<UsageBar percent={10} barTestId="fill" />);
    const fill = screen.getByTestId("fill");
    report([{ target: fill, isIntersecting: false }]);
    rerender(<UsageBar percent={90} barTestId="fill" />);
    expect(drawn(fill)).toBe(90);
    expect(vi.getTimerCount()).toBe(0);

    report([{ target: fill, isIntersecting: true }]);
    rerender(<UsageBar percent={10} barTestId="fill" />);
    const shares = [drawn(fill)];
    for (let i = 0; i < 7; i++) {
      vi.advanceTimersByTime(50);
      shares.push(drawn(fill));
    }
    expect(shares).toEqual([80, 70, 60, 50, 40, 30, 20, 10]);
  });
});
