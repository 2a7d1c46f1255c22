import { describe, expect, test } from "vitest";
import type { InstalledApp } from "../../bridge/commands";
import { fileDeletionCo2Kg, fileStorageKwh } from "../../carbon/model";
import {
  actionOf,
  emptyTopText,
  filterPositions,
  formatAppSize,
  formatLifetimeCo2,
  formatLifetimeEnergy,
  formatLiveGramsPerHour,
  formatLiveMilliwatts,
  headerLabel,
  isLive,
  EMPTY_LIST,
  lifetimeMap,
  liveGramsPerHour,
  nextList,
  nextSort,
  pageButtons,
  pageCount,
  resizedWidth,
  rowKeys,
  showingLine,
  shownPage,
  sortPositions,
  topSubtitle,
  totalsOf,
  sortBasis,
  type AppList,
  type SortState,
} from "./model";
import { app } from "./testApps";

const names = (list: InstalledApp[]) => list.map((a) => a.name);

describe("formats", () => {
  test.each([
    [0, "Unknown"],
    [-5, "Unknown"],
    [500, "500 KB"],
    [1023, "1023 KB"],
    [1024, "1.0 MB"],
    [1536, "1.5 MB"],
    [1_048_575, "1024.0 MB"],
    [1_048_576, "1.00 GB"],
    [3_355_443, "3.20 GB"],
  ])("formatAppSize(%d) = %s", (kib, text) => expect(formatAppSize(kib)).toBe(text));

  test.each([
    [null, "-"],
    [0, "-"],
    [-1, "-"],
    [9.94, "9.9"],
    [0.04, "0.0"],
    [10, "10"],
    [1234.4, "1,234"],
    [1234.5, "1,235"],
  ])("formatLiveMilliwatts(%s) = %s", (x, text) => expect(formatLiveMilliwatts(x, "en-US")).toBe(text));

  test.each([
    [undefined, "-"],
    [0, "-"],
    [0.1234, "0.123"],
    [0.9999, "1.000"],
    [1, "1.0"],
    [12.345, "12.3"],
  ])("formatLiveGramsPerHour(%s) = %s", (x, text) => expect(formatLiveGramsPerHour(x)).toBe(text));

  test.each([
    [0, "0 mWh"],
    [-1, "0 mWh"],
    [0.00002, "20 mWh"],
    [0.0000104, "10 mWh"],
    [0.0000055, "5.5 mWh"],
    [0.000000123, "0.12 mWh"],
  ])("formatLifetimeEnergy(%s) = %s", (kwh, text) => expect(formatLifetimeEnergy(kwh)).toBe(text));

  test.each([
    [0, "0 gCO2"],
    [0.0004, "0 gCO2"],
    [0.25, "250 gCO2"],
    [0.9996, "1000 gCO2"],
    [1, "1.00 kgCO2"],
    [12.345, "12.35 kgCO2"],
  ])("formatLifetimeCo2(%s) = %s", (kg, text) => expect(formatLifetimeCo2(kg)).toBe(text));

  test("live grams per hour", () => {
    expect(liveGramsPerHour(2000, 400)).toBeCloseTo(0.8, 12);
  });
});

describe("filter and sort", () => {
  const list = [
    app("Zed", { publisher: "Acme Corp", window_cpu_seconds: 1, size_kb: 10, install_date: "2024-01-02" }),
    app("alpha", { publisher: "Someone", window_cpu_seconds: 0, size_kb: 30, install_date: "2023-05-01" }),
    app("Éclair", { publisher: "", window_cpu_seconds: 5, size_kb: 20, install_date: "" }),
    app("beta", { publisher: "acme tools", window_cpu_seconds: 0, size_kb: 5, install_date: "2025-01-01" }),
  ];

  test.each([
    ["", ["Zed", "alpha", "Éclair", "beta"]],
    ["   ", ["Zed", "alpha", "Éclair", "beta"]],
    ["ACME", ["Zed", "beta"]],
    [" acme", []],
    ["e t", ["beta"]],
    ["ph", ["alpha"]],
  ])("search %j keeps %j", (search, expected) => expect(names(filterPositions(list, search).map((i) => list[i]))).toEqual(expected));

  const lifetime = lifetimeMap(list, 400);
  test.each<[SortState, string[]]>([
    [{ key: "energy", ascending: false }, ["Éclair", "Zed", "alpha", "beta"]],
    [{ key: "energy", ascending: true }, ["Zed", "Éclair", "alpha", "beta"]],
    [{ key: "emissions", ascending: true }, ["Zed", "Éclair", "alpha", "beta"]],
    [{ key: "name", ascending: true }, ["alpha", "beta", "Éclair", "Zed"]],
    [{ key: "name", ascending: false }, ["Zed", "Éclair", "beta", "alpha"]],
    [{ key: "size", ascending: false }, ["alpha", "Éclair", "Zed", "beta"]],
    [{ key: "lifetime_co2", ascending: true }, ["beta", "Zed", "Éclair", "alpha"]],
    [{ key: "lifetime_energy", ascending: false }, ["alpha", "Éclair", "Zed", "beta"]],
    [{ key: "date", ascending: true }, ["Éclair", "alpha", "Zed", "beta"]],
  ])("sort %j", (sort, expected) => expect(names(sortPositions(list, [0, 1, 2, 3], sort, lifetime).map((i) => list[i]))).toEqual(expected));

  test("sorts only the positions it is given", () => {
    expect(sortPositions(list, [3, 0], { key: "name", ascending: true }, lifetime)).toEqual([3, 0]);
    expect(sortPositions(list, [], { key: "energy", ascending: false }, lifetime)).toEqual([]);
  });

  test("header clicks: same key turns round, a new key starts ascending only for the name", () => {
    expect(nextSort({ key: "energy", ascending: false }, "energy")).toEqual({ key: "energy", ascending: true });
    expect(nextSort({ key: "energy", ascending: false }, "name")).toEqual({ key: "name", ascending: true });
    expect(nextSort({ key: "name", ascending: true }, "size")).toEqual({ key: "size", ascending: false });
    expect(headerLabel("Size", { key: "size", ascending: false }, "size")).toBe("Size ▼");
    expect(headerLabel("Size", { key: "size", ascending: true }, "size")).toBe("Size ▲");
    expect(headerLabel("Size", { key: "name", ascending: true }, "size")).toBe("Size");
  });
});

describe("the list kept across loads", () => {
  const first = [app("a", { size_kb: 10, window_cpu_seconds: 1 }), app("b", { publisher: "B", size_kb: 20 })];
  const kept = nextList(EMPTY_LIST, first);
  type Part = "listed" | "sized" | "live";

  test.each<[string, InstalledApp[], Part[]]>([
    ["the window grows for every application", first.map((a) => ({ ...a, window_size_seconds: 30, window_avg_mw: 2 })), []],
    ["an application used more CPU", [{ ...first[0], window_cpu_seconds: 2 }, first[1]], ["live"]],
    ["a size changed", [first[0], { ...first[1], size_kb: 21 }], ["sized"]],
    ["a publisher changed", [first[0], { ...first[1], publisher: "C" }], ["listed"]],
    ["an install date changed", [{ ...first[0], install_date: "2024-01-01" }, first[1]], ["listed"]],
    ["two applications swapped places", [first[1], first[0]], ["listed", "sized", "live"]],
    ["another application of the same name", [first[0], { ...first[1], install_location: "/opt/b" }], ["listed", "sized", "live"]],
    ["an application was removed", [first[0]], ["listed", "sized", "live"]],
  ])("%s: the parts replaced are %j", (_, answer, replaced) => {
    const next = nextList(kept, answer);
    expect(next.apps).toBe(answer);
    for (const part of ["listed", "sized", "live"] as const) expect(next[part]).toBe(replaced.includes(part) ? answer : kept[part]);
  });

  test("the same answer keeps everything", () => expect(nextList(kept, first)).toBe(kept));

  test("each sort reads the part that holds its figures", () => {
    const list: AppList = { apps: [], listed: [app("l")], sized: [app("s")], live: [app("v")] };
    const basis = (key: SortState["key"]) => sortBasis(list, { key, ascending: true })[0].name;
    expect(["energy", "emissions", "size", "lifetime_energy", "lifetime_co2", "name", "date"].map((k) => basis(k as SortState["key"]))).toEqual(["v", "v", "s", "s", "s", "l", "l"]);
  });
});

describe("totals and the top list", () => {
  test("sums over every application; the later of two names stands for both", () => {
    const list = [
      app("a", { size_kb: 1_048_576 }),
      app("a", { size_kb: 2 * 1_048_576 }),
      app("b", { size_kb: 0, window_size_seconds: 42.6 }),
    ];
    const lifetime = lifetimeMap(list, 500);
    expect(lifetime.get("a")).toEqual({ energy: fileStorageKwh(2), co2: fileDeletionCo2Kg(2, 0.5) });
    const t = totalsOf(list, lifetime);
    expect(t.count).toBe(3);
    expect(t.sizeKb).toBe(3 * 1_048_576);
    expect(t.co2Kg).toBeCloseTo(2 * fileDeletionCo2Kg(2, 0.5) + fileDeletionCo2Kg(0, 0.5), 12);
    expect(t.windowSeconds).toBe(42.6);
    expect(t.windowRounded).toBe(43);
  });

  test("top five by window CPU seconds, a null average read as 0", () => {
    const list = ["a", "b", "c", "d", "e", "f", "g"].map((n, i) =>
      app(n, { window_cpu_seconds: i === 6 ? 0 : i + 1, window_avg_mw: i === 5 ? null : (i + 1) * 10 }),
    );
    expect(totalsOf(list, new Map()).top).toEqual([
      { name: "f", mw: 0 },
      { name: "e", mw: 50 },
      { name: "d", mw: 40 },
      { name: "c", mw: 30 },
      { name: "b", mw: 20 },
    ]);
  });

  test.each([
    [60, 60, "Apps that used the most CPU in the last minute"],
    [45, 45, "Apps that used the most CPU in the last 45s"],
    [20, 20, "Apps that used the most CPU since you opened this page (20s of data)"],
  ])("subtitle for a window of %d s", (w, h, text) => expect(topSubtitle(w, h)).toBe(text));

  test("empty top box", () => {
    expect(emptyTopText(0, 0)).toBe("Building usage history... data appears within 5 seconds.");
    expect(emptyTopText(12.4, 12)).toBe("No apps have used measurable CPU in the last 12 seconds.");
    expect(emptyTopText(1.2, 1)).toBe("No apps have used measurable CPU in the last 1 second.");
  });

  test("a row is live only with CPU in the window and an average above 0", () => {
    expect(isLive(app("x", { window_cpu_seconds: 1, window_avg_mw: 5 }))).toBe(true);
    expect(isLive(app("x", { window_cpu_seconds: 1, window_avg_mw: null }))).toBe(false);
    expect(isLive(app("x", { window_cpu_seconds: 0, window_avg_mw: 5 }))).toBe(false);
  });
});

describe("pages", () => {
  test.each([
    [0, 0, 0, "Showing 0 of 0 apps"],
    [0, 0, 12, "Showing 0 of 12 apps"],
    [0, 31, 40, "Showing 1-30 of 31 apps"],
    [1, 31, 40, "Showing 31-31 of 31 apps"],
  ])("page %d of %d filtered (%d in all)", (page, filtered, total, text) => expect(showingLine(page, filtered, total)).toBe(text));

  test("page count and the page shown after the list shrinks", () => {
    expect(pageCount(0)).toBe(1);
    expect(pageCount(30)).toBe(1);
    expect(pageCount(31)).toBe(2);
    expect(shownPage(5, pageCount(61))).toBe(2);
    expect(shownPage(1, 3)).toBe(1);
  });

  test.each<[number, number, Array<number | "...">]>([
    [0, 1, [0]],
    [3, 7, [0, 1, 2, 3, 4, 5, 6]],
    [3, 10, [0, "...", 2, 3, 4, "...", 9]],
    [0, 10, [0, 1, 2, "...", 9]],
    [2, 10, [0, 1, 2, 3, "...", 9]],
    [9, 10, [0, "...", 7, 8, 9]],
    [7, 10, [0, "...", 6, 7, 8, 9]],
    [5, 20, [0, "...", 4, 5, 6, "...", 19]],
  ])("buttons with page %d of %d shown", (shown, pages, expected) => expect(pageButtons(shown, pages)).toEqual(expected));
});

describe("columns and actions", () => {
  test.each([
    [280, 50, 330],
    [280, -500, 100],
    [196, 400, 500],
    [200, Number.NaN, 200],
  ])("width %d moved %d is %d", (start, delta, width) => expect(resizedWidth(start, delta)).toBe(width));

  test("action per kind", () => {
    expect(actionOf(app("x", { app_kind: "system_app" }))).toEqual({ kind: "system" });
    expect(actionOf(app("x", { app_kind: "runtime" }))).toEqual({ kind: "runtime" });
    expect(actionOf(app("x"))).toEqual({ kind: "uninstall", enabled: true });
    expect(actionOf(app("x", { uninstall_string: "" }))).toEqual({ kind: "uninstall", enabled: false });
  });
});

describe("row keys", () => {
  test("stay with their application whatever the order, and tell repeats apart", () => {
    const a = app("a"), b = app("b");
    const [ka, kb] = rowKeys([a, b]);
    expect(rowKeys([b, a])).toEqual([kb, ka]);
    const keys = rowKeys([a, b, { ...a }, { ...a }]);
    expect(new Set(keys).size).toBe(4);
    expect(keys.slice(0, 2)).toEqual([ka, kb]);
  });
});
