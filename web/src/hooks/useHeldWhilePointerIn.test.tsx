// @vitest-environment jsdom
import { afterEach, expect, test } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { useHeldWhilePointerIn } from "./useHeldWhilePointerIn";

afterEach(cleanup);

test("changes happen at once while the pointer is elsewhere, and wait while it is over the part", () => {
  const done: string[] = [];
  const { result } = renderHook(() => useHeldWhilePointerIn());
  act(() => result.current.whenPointerOut("reading", () => done.push("first")));
  expect(done).toEqual(["first"]);
  expect(result.current.waiting).toBe(false);

  act(() => result.current.pointerIn(true));
  act(() => result.current.whenPointerOut("reading", () => done.push("second")));
  act(() => result.current.whenPointerOut("reading", () => done.push("third")));
  act(() => result.current.whenPointerOut("notice", () => done.push("notice")));
  // Moving about inside lets nothing through; the newest change of each slot waits.
  act(() => result.current.pointerIn(true));
  expect(done).toEqual(["first"]);
  expect(result.current.waiting).toBe(true);

  act(() => result.current.pointerIn(false));
  expect(done).toEqual(["first", "third", "notice"]);
  expect(result.current.waiting).toBe(false);
  // Nothing is run twice.
  act(() => result.current.pointerIn(true));
  act(() => result.current.pointerIn(false));
  expect(done).toEqual(["first", "third", "notice"]);
});

test("a change offered after the view has gone is dropped", () => {
  const done: string[] = [];
  const { result, unmount } = renderHook(() => useHeldWhilePointerIn());
  const { whenPointerOut } = result.current;
  unmount();
  whenPointerOut("reading", () => done.push("late"));
  expect(done).toEqual([]);
});
