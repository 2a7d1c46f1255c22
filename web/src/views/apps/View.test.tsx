// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import type { InstalledApp } from "../../bridge/commands";
import { stubResizeObserver } from "../../test/jsdom";
import { app } from "./testApps";

// The installed applications the next load answers, handed over as fresh objects every time, as the bridge does.
let installed: InstalledApp[] = [];

vi.mock("../../bridge/commands", () => ({
  invoke: vi.fn(async (cmd: string) => (cmd === "get_installed_apps" ? structuredClone(installed) : null)),
}));

const { AppsView } = await import("./View");
const { POLL_MS } = await import("./model");

// A package, live when it used the CPU in the window.
const live = (name: string, cpuSeconds = 0) =>
  app(name, { window_cpu_seconds: cpuSeconds, window_avg_mw: cpuSeconds > 0 ? cpuSeconds * 1000 : null, window_size_seconds: 60 });

beforeAll(stubResizeObserver);
beforeEach(() => {
  vi.useFakeTimers();
  installed = Array.from({ length: 40 }, (_, i) => live(`app-${String(i).padStart(2, "0")}`, i === 7 ? 2 : 0));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** Mounts the view, lets the first load land, and records what later loads change in the table's body. */
async function mounted() {
  const view = render(<AppsView />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(10);
  });
  const body = view.container.querySelector("tbody")!;
  const rows = () => [...body.querySelectorAll("tr")];
  expect(rows()).toHaveLength(30);
  const changed: MutationRecord[] = [];
  new MutationObserver((ms) => changed.push(...ms)).observe(body, { subtree: true, childList: true, characterData: true, attributes: true });
  const load = async () => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_MS);
    });
    await Promise.resolve(); // the observer's records arrive in a microtask
  };
  return { rows, changed, load };
}

const names = (rows: HTMLTableRowElement[]) => rows.map((r) => r.cells[0].textContent);

describe("Apps table across loads", () => {
  test("a load that answers the same list leaves the table untouched", async () => {
    const { changed, load } = await mounted();
    await load();
    await load();
    expect(changed).toEqual([]);
  });

  test("an application that starts using the CPU moves up with its own row; the other rows stay as they are", async () => {
    const { rows, changed, load } = await mounted();
    const before = new Map(rows().map((r) => [r.cells[0].textContent, r]));
    installed[20] = live("app-20", 5);
    await load();
    expect(names(rows()).slice(0, 3)).toEqual(["app-20", "app-07", "app-00"]);
    // Every row shown before and still shown is the same element, app-20's included once it is on the page.
    for (const r of rows()) if (before.has(r.cells[0].textContent)) expect(r).toBe(before.get(r.cells[0].textContent));
    // Only app-20's own cells changed text; the rest of the change is rows moved in and out.
    const texts = changed.filter((m) => m.type === "characterData").map((m) => m.target.parentElement?.closest("tr")?.cells[0].textContent);
    expect(new Set(texts)).toEqual(new Set(["app-20"]));
  });
});
