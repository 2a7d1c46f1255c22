// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { usePolled } from "./usePolled";

const MS = 1000;
let visibility: DocumentVisibilityState = "visible";

beforeEach(() => {
  vi.useFakeTimers();
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Poller({ fn, ms = MS }: { fn: () => unknown; ms?: number }) {
  usePolled(fn, ms);
  return null;
}

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  act(() => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
}

type Step = "mount" | "unmount" | "hide" | "show" | number;

// Each case: steps in order, and the number of calls made so far after each step (a number is a
// wait of that many milliseconds).
const CASES: Array<[string, Step[], number[]]> = [
  ["runs at once, then once per period", ["mount", 999, 1, MS, MS], [1, 1, 2, 3, 4]],
  ["stops on unmount", ["mount", MS, "unmount", 10 * MS], [1, 2, 2, 2]],
  ["a hidden window answers no poll", ["mount", "hide", 10 * MS], [1, 1, 1]],
  ["shown again: one call at once, then the period starts over", ["mount", 600, "hide", 5 * MS, "show", 999, 1], [1, 1, 1, 1, 2, 2, 3]],
  ["mounted while hidden waits for the window to show", ["hide", "mount", 10 * MS, "show", MS], [0, 0, 0, 1, 2]],
  ["hidden and shown twice quickly: one call per showing", ["mount", "hide", "show", "hide", "show", 10], [1, 1, 2, 2, 3, 3]],
  ["unmounted while hidden stays silent when shown", ["mount", "hide", "unmount", "show", 10 * MS], [1, 1, 1, 1, 1]],
];

describe("usePolled", () => {
  test.each(CASES)("%s", async (_name, steps, counts) => {
    const fn = vi.fn();
    let unmount: (() => void) | undefined;
    const seen: number[] = [];
    for (const step of steps) {
      if (step === "mount") unmount = render(<Poller fn={fn} />).unmount;
      else if (step === "unmount") unmount?.();
      else if (step === "hide") setVisibility("hidden");
      else if (step === "show") setVisibility("visible");
      else await act(() => vi.advanceTimersByTimeAsync(step));
      await act(() => Promise.resolve());
      seen.push(fn.mock.calls.length);
    }
    expect(seen).toEqual(counts);
  });

  test("a slow call is awaited: no overlap, the next comes one period after it ends", async () => {
    const ends: Array<() => void> = [];
    const fn = vi.fn(() => new Promise<void>((resolve) => ends.push(resolve)));
    render(<Poller fn={fn} />);
    await act(() => vi.advanceTimersByTimeAsync(5 * MS));
    expect(fn).toHaveBeenCalledTimes(1);
    // Shown again while the call is still running: no second call beside it.
    setVisibility("hidden");
    setVisibility("visible");
    expect(fn).toHaveBeenCalledTimes(1);
    await act(async () => ends[0]());
    await act(() => vi.advanceTimersByTimeAsync(MS - 1));
    expect(fn).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fn).toHaveBeenCalledTimes(2);
  });

  test("a failing call is logged and the poll goes on", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const fn = vi.fn(() => Promise.reject(new Error("backend gone")));
    render(<Poller fn={fn} />);
    await act(() => vi.advanceTimersByTimeAsync(2 * MS));
    expect(fn).toHaveBeenCalledTimes(3);
    expect(error).toHaveBeenCalledWith("[poll] failed:", expect.any(Error));
    error.mockRestore();
  });

  test("the latest function is called, without restarting the rhythm", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Poller fn={first} />);
    await act(() => vi.advanceTimersByTimeAsync(MS / 2));
    rerender(<Poller fn={second} />);
    await act(() => vi.advanceTimersByTimeAsync(MS / 2));
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([1, 1]);
  });

  test("the page's count of live polls falls to none while hidden and after unmount", async () => {
    const read = () => (globalThis as unknown as { __velmoPolls: () => { armed: number; running: number } }).__velmoPolls();
    // Calls an earlier case left unfinished stay counted: look at what this case adds.
    const base = read();
    const polls = () => {
      const now = read();
      return { armed: now.armed - base.armed, running: now.running - base.running };
    };
    const ends: Array<() => void> = [];
    const slow = vi.fn(() => new Promise<void>((resolve) => ends.push(resolve)));
    const { unmount } = render(
      <>
        <Poller fn={vi.fn()} />
        <Poller fn={slow} />
      </>,
    );
    await act(() => Promise.resolve());
    expect(polls()).toEqual({ armed: 1, running: 1 });
    setVisibility("hidden");
    expect(polls()).toEqual({ armed: 0, running: 1 });
    // The call under way ends while hidden and arms nothing.
    await act(async () => ends[0]());
    expect(polls()).toEqual({ armed: 0, running: 0 });
    setVisibility("visible");
    await act(async () => ends[1]());
    expect(polls()).toEqual({ armed: 2, running: 0 });
    await act(() => vi.advanceTimersByTimeAsync(MS));
    expect(polls()).toEqual({ armed: 1, running: 1 });
    unmount();
    await act(async () => ends[2]());
    expect(polls()).toEqual({ armed: 0, running: 0 });
  });
});
