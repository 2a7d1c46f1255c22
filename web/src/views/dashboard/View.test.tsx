// @vitest-environment jsdom
// What a live poll of the Dashboard costs the page: a reading equal to the last one commits nothing,
// and a changed reading changes only the texts of the figures it moves.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { Profiler } from "react";
import { act, cleanup, render } from "@testing-library/react";

const readings = { cpu: { current_watts: 12, accumulated_joules_today: 36_000 }, gpu: { current_watts: 0, accumulated_joules_today: 0 } };

vi.mock("../../bridge/commands", () => ({
  invoke: vi.fn(async (cmd: string) => (cmd === "get_cpu_realtime_watts" ? { ...readings.cpu } : { ...readings.gpu })),
}));
vi.mock("../../hosted/auth", () => ({ getUser: vi.fn(async () => ({ data: { user: null }, error: null })) }));

const { DashboardView } = await import("./View");
const { LIVE_POLL_MS } = await import("./model");

beforeEach(() => {
  vi.useFakeTimers();
  readings.cpu = { current_watts: 12, accumulated_joules_today: 36_000 };
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** Mounts the Dashboard, lets the first poll land, and answers a counter of commits and a recorder of changed texts. */
async function mounted() {
  const commits = { n: 0 };
  const view = render(
    <Profiler id="dashboard" onRender={() => (commits.n += 1)}>
      <DashboardView />
    </Profiler>,
  );
  await act(async () => {
    await vi.advanceTimersByTimeAsync(10);
  });
  expect(view.getByTestId("live-watts").textContent).toBe("12.0 W");
  const changed: Node[] = [];
  const observer = new MutationObserver((ms) => {
    for (const m of ms) changed.push(m.target);
  });
  observer.observe(view.container, { subtree: true, childList: true, characterData: true, attributes: true });
  commits.n = 0;
  const poll = async () => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(LIVE_POLL_MS);
    });
    await Promise.resolve(); // the observer's records arrive in a microtask
  };
  return { view, commits, changed, poll };
}

describe("Dashboard live poll", () => {
  test("a poll with the same readings commits nothing and changes nothing on the page", async () => {
    const { commits, changed, poll } = await mounted();
    await poll();
    await poll();
    expect(commits.n).toBe(0);
    expect(changed).toEqual([]);
  });

  test.each([
    ["the draw", { current_watts: 20, accumulated_joules_today: 36_000 }, ["live-watts", "live-per-hour"], ["live-energy", "live-carbon"]],
    ["today's energy", { current_watts: 12, accumulated_joules_today: 72_000 }, ["live-energy", "live-carbon"], ["live-watts", "live-per-hour"]],
  ])("a changed reading (%s) changes texts of the live card alone, and only the figures it moves", async (_name, cpu, moved, kept) => {
    const { view, commits, changed, poll } = await mounted();
    readings.cpu = cpu;
    await poll();
    expect(commits.n).toBe(1);
    expect(changed.length).toBeGreaterThan(0);
    const live = view.getByTestId("live-impact");
    expect(changed.every((n) => n.nodeType === Node.TEXT_NODE && live.contains(n))).toBe(true);
    const within = (id: string) => changed.some((n) => view.getByTestId(id).contains(n));
    expect(moved.map(within)).toEqual(moved.map(() => true));
    expect(kept.map(within)).toEqual(kept.map(() => false));
  });
});
