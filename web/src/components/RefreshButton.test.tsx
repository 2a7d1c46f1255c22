// @vitest-environment jsdom
import { afterEach, expect, test, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { RefreshButton } from "./RefreshButton";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

test("the arrow turns an eighth a step while refreshing, and stops and rests when done", () => {
  vi.useFakeTimers();
  const { rerender } = render(<RefreshButton onPress={() => undefined} refreshing />);
  const icon = screen.getByRole("button").querySelector("svg")!;
  const renders = screen.getByRole("button").outerHTML;
  vi.advanceTimersByTime(250);
  expect(icon.style.transform).toBe("rotate(90deg)");
  vi.advanceTimersByTime(750);
  expect(icon.style.transform).toBe("rotate(0deg)");
  vi.advanceTimersByTime(1000 / 8);
  expect(icon.style.transform).toBe("rotate(45deg)");
  expect((screen.getByRole("button") as HTMLButtonElement).disabled).toBe(true);
  expect(renders).not.toContain("animation");

  rerender(<RefreshButton onPress={() => undefined} refreshing={false} />);
  expect(icon.style.transform).toBe("");
  expect(vi.getTimerCount()).toBe(0);
  expect((screen.getByRole("button") as HTMLButtonElement).disabled).toBe(false);
});
