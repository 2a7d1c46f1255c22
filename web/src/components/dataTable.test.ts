import { describe, expect, test } from "vitest";
import { MAX_COLUMN_WIDTH, clampWidth, fitWidths, nextSort, pageWindow, parseWidths, sortMark, type SortState } from "./dataTable";

type Key = "name" | "size";

describe("sort states", () => {
  test("clicks walk: other column ascending, same column toggles", () => {
    let s: SortState<Key> = { key: "name", dir: "asc" };
    const seen: string[] = [];
    for (const click of ["name", "name", "size", "size", "size", "name"] as Key[]) {
      s = nextSort(s, click);
      seen.push(`${s.key} ${s.dir}`);
    }
    expect(seen).toEqual(["name desc", "name asc", "size asc", "size desc", "size asc", "name asc"]);
  });

  test.each([
    [{ key: "name", dir: "asc" }, "name", "asc"],
    [{ key: "name", dir: "desc" }, "name", "desc"],
    [{ key: "name", dir: "desc" }, "size", "none"],
    [{ key: "name", dir: "asc" }, null, "none"],
  ] as Array<[SortState<Key>, Key | null, string]>)("sortMark(%j, %s) = %s", (state, key, mark) => {
    expect(sortMark(state, key)).toBe(mark);
  });
});

describe("pages", () => {
  test.each([
    // total, page, per page -> page shown, pages, start, end
    [41, 1, 30, [1, 2, 0, 30]],
    [41, 2, 30, [2, 2, 30, 41]],
    [41, 7, 30, [2, 2, 30, 41]],
    [60, 2, 30, [2, 2, 30, 60]],
    [61, 3, 30, [3, 3, 60, 61]],
    [0, 1, 30, [1, 1, 0, 0]],
    [0, 5, 30, [1, 1, 0, 0]],
    [5, 0, 30, [1, 1, 0, 5]],
    [5, -3, 30, [1, 1, 0, 5]],
    [5, Number.NaN, 30, [1, 1, 0, 5]],
    [300_000, 10_000, 30, [10_000, 10_000, 299_970, 300_000]],
  ])("%d rows, page %d at %d a page", (total, page, per, [p, pages, start, end]) => {
    expect(pageWindow(total, page, per)).toEqual({ page: p, pages, start, end });
  });
});

describe("column clamp", () => {
  test.each([
    ["grows", 260, 60, 100, 320],
    ["shrinks", 260, -100, 100, 160],
    ["stops at the minimum", 260, -250, 100, 100],
    ["stops at the minimum from below it", 40, -5, 40, 40],
    ["stops at the most", 260, 5000, 100, MAX_COLUMN_WIDTH],
    ["a lost pointer position keeps the minimum", 260, Number.NaN, 100, 100],
  ])("%s", (_name, start, delta, min, width) => expect(clampWidth(start, delta, min)).toBe(width));

  const COLS = [
    { key: "name", width: 260, min: 100 },
    { key: "size", width: 80, min: 70 },
  ] as const;
  const DEFAULTS = { name: 260, size: 80 };

  test.each([
    ["nothing stored", null, DEFAULTS],
    ["unreadable", "{not json", DEFAULTS],
    ["an array", "[300, 90]", DEFAULTS],
    ["a number", "300", DEFAULTS],
    ["good widths", '{"name": 300, "size": 90}', { name: 300, size: 90 }],
    ["below the minimum", '{"name": 50, "size": 90}', { name: 260, size: 90 }],
    ["negative", '{"name": -300, "size": 90}', { name: 260, size: 90 }],
    ["huge", '{"name": 1e9, "size": 90}', { name: 260, size: 90 }],
    ["text", '{"name": "300", "size": null}', DEFAULTS],
    ["unknown keys ignored", '{"other": 5, "size": 75}', { name: 260, size: 75 }],
  ])("stored widths: %s", (_name, stored, widths) => expect(parseWidths(stored, COLS)).toEqual(widths));
});

describe("fitting default widths to the room", () => {
  // A file table: a fixed box, two columns that give up room, and two that keep theirs.
  const COLS = [
    { key: "box", min: 40 },
    { key: "name", min: 100, shrinks: true },
    { key: "folder", min: 80, shrinks: true },
    { key: "size", min: 70 },
  ] as const;
  const WIDE = { box: 40, name: 260, folder: 160, size: 80 };
  const total = (w: Record<string, number>) => Object.values(w).reduce((s, v) => s + v, 0);

  test.each([
    ["room to spare: unchanged", 700, WIDE],
    ["exactly enough: unchanged", 540, WIDE],
    ["the excess shared by spare width", 420, { box: 40, name: 180, folder: 120, size: 80 }],
    ["never below a minimum", 200, { box: 40, name: 100, folder: 80, size: 80 }],
  ])("%s", (_name, room, widths) => expect(fitWidths(COLS, WIDE, room)).toEqual(widths));

  test("what it answers never takes more than the room when the shrinking columns can give it", () => {
    for (let room = 300; room <= 560; room += 7) expect(total(fitWidths(COLS, WIDE, room))).toBeLessThanOrEqual(Math.max(room, 300));
  });

  test("no column that shrinks: unchanged", () => {
    const fixed = COLS.map((c) => ({ key: c.key, min: c.min }));
    expect(fitWidths(fixed, WIDE, 300)).toEqual(WIDE);
  });
});
