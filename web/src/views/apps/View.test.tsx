// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import type { InstalledApp } from "../../bridge/commands";
import { stubResizeObserver } from "../../test/jsdom";
import { app } from "./testApps";

// The installed applications the next load answers, handed over as fresh objects every time, as the bridge does.
let installed: InstalledApp[] = [];
// While set, loads wait for it before they answer.
let held: Promise<void> | null = null;

vi.mock("../../bridge/commands", () => ({
  invoke: vi.fn(async (cmd: string) => {
    if (cmd !== "get_installed_apps") return null;
    const answer = structuredClone(installed);
    await held;
    return answer;
  }),
}));

// The view's work, counted: the search and the sort over the whole list, a render of the view (it
// writes the "Showing" line once) and a render of a row (it writes its install date once).
vi.mock("./model", async (importOriginal) => {
  const m = await importOriginal<typeof import("./model")>();
  return {
    ...m,
    filterPositions: vi.fn(m.filterPositions),
    sortPositions: vi.fn(m.sortPositions),
    showingLine: vi.fn(m.showingLine),
    formatInstallDate: vi.fn(m.formatInstallDate),
  };
});

const { AppsView } = await import("./View");
const model = await import("./model");
const { POLL_MS } = model;

// A package, live when it used the CPU in the window; its install date tells its row's renders apart.
const live = (name: string, cpuSeconds = 0) =>
  app(name, {
    install_date: `date of ${name}`,
    window_cpu_seconds: cpuSeconds,
    window_avg_mw: cpuSeconds > 0 ? cpuSeconds * 1000 : null,
    window_size_seconds: 60,
  });

beforeAll(stubResizeObserver);
beforeEach(() => {
  vi.useFakeTimers();
  held = null;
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

/** What the view did since the counts were last cleared. */
function work() {
  return {
    viewRenders: vi.mocked(model.showingLine).mock.calls.length,
    rowsRendered: vi.mocked(model.formatInstallDate).mock.calls.map(([date]) => date.replace("date of ", "")),
    filters: vi.mocked(model.filterPositions).mock.calls.length,
    sorts: vi.mocked(model.sortPositions).mock.calls.length,
  };
}
function clearWork() {
  for (const f of [model.showingLine, model.formatInstallDate, model.filterPositions, model.sortPositions]) vi.mocked(f).mockClear();
}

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

describe("what a load costs", () => {
  // The first page holds app-07 (the one live application) and then the idle ones by name, app-00 to app-29 but app-07.
  test.each<[string, (list: InstalledApp[]) => void, ReturnType<typeof work>]>([
    ["the same list", () => undefined, { viewRenders: 0, rowsRendered: [], filters: 0, sorts: 0 }],
    [
      "every window a second longer, which no row shows",
      (list) => list.forEach((a) => (a.window_size_seconds += 1)),
      { viewRenders: 1, rowsRendered: [], filters: 0, sorts: 0 },
    ],
    [
      "a shown application starts using the CPU",
      (list) => (list[20] = live("app-20", 5)),
      { viewRenders: 1, rowsRendered: ["app-20"], filters: 0, sorts: 1 },
    ],
    [
      "the live application's draw changes while its CPU time stays",
      (list) => (list[7].window_avg_mw = 2500),
      { viewRenders: 1, rowsRendered: ["app-07"], filters: 0, sorts: 0 },
    ],
    [
      "an application off the page grows",
      (list) => (list[35].size_kb = 4096),
      { viewRenders: 1, rowsRendered: [], filters: 0, sorts: 0 },
    ],
    [
      "a shown application's publisher changes",
      (list) => (list[5].publisher = "Someone"),
      { viewRenders: 1, rowsRendered: ["app-05"], filters: 1, sorts: 1 },
    ],
  ])("%s", async (_, change, expected) => {
    const { load } = await mounted();
    clearWork();
    change(installed);
    await load();
    expect(work()).toEqual(expected);
    // A second load of the same answer does nothing more.
    clearWork();
    await load();
    expect(work()).toEqual({ viewRenders: 0, rowsRendered: [], filters: 0, sorts: 0 });
  });

  test("a running load turns the Refresh arrow without rendering the view", async () => {
    const { load } = await mounted();
    const refresh = () => [...document.querySelectorAll("button")].find((b) => b.textContent === "Refresh") as HTMLButtonElement;
    expect(refresh().disabled).toBe(false);
    let answer = () => undefined as void;
    held = new Promise<void>((r) => (answer = r));
    clearWork();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_MS);
    });
    expect(refresh().disabled).toBe(true);
    const icon = refresh().querySelector("svg")!;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(250);
    });
    expect(icon.style.transform).toBe("rotate(90deg)");
    held = null;
    await act(async () => {
      answer();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(refresh().disabled).toBe(false);
    expect(icon.style.transform).toBe("");
    expect(work().viewRenders).toBe(0);
    await load();
  });

  test("the search filters and sorts again; a header click sorts again without filtering", async () => {
    const view = (await mounted()).rows;
    clearWork();
    const search = document.querySelector<HTMLInputElement>("input[aria-label='Search apps']")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(search, "app-1");
      search.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(names(view())).toEqual(["app-10", "app-11", "app-12", "app-13", "app-14", "app-15", "app-16", "app-17", "app-18", "app-19"]);
    expect(work()).toMatchObject({ filters: 1, sorts: 1 });
    clearWork();
    await act(async () => {
      [...document.querySelectorAll("th span[role=button]")].find((s) => s.textContent?.startsWith("App Name"))!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    });
    expect(names(view())[0]).toBe("app-10");
    expect(work()).toMatchObject({ filters: 0, sorts: 1 });
  });
});
