import { describe, expect, test } from "vitest";
import {
  ageBucket,
  batchesOf,
  buildCategories,
  formatBytes,
  parentFolder,
  parseSizeText,
  parseWidths,
  rowFailed,
  savingOf,
  tipsForCategory,
  visibleRows,
  type CleaningFileRow,
} from "./model";

const NOW = Date.UTC(2026, 11, 17, 12, 0, 0);

describe("sizes as text", () => {
  test.each([
    [0, "0 B"],
    [1, "1 B"],
    [1536, "1.5 KB"],
    [1048575, "1024 KB"],
    [1048576, "1 MB"],
    [5 * 1024 ** 3 + 1024 ** 3 / 4, "5.25 GB"],
    [2 * 1024 ** 4, "2 TB"],
  ])("formatBytes(%d) = %s", (n, text) => expect(formatBytes(n)).toBe(text));

  test.each([
    ["1024 KB", 1048576],
    ["1.5kb", 1536],
    ["3 MB", 3 * 1024 * 1024],
    ["2TB", 2 * 1024 ** 4],
    ["12 B", 12],
    ["about 7 GB left", 7 * 1024 ** 3],
    ["no size", 0],
    ["", 0],
  ])("parseSizeText(%j) = %d", (text, bytes) => expect(parseSizeText(text)).toBe(bytes));
});

describe("dates and folders", () => {
  test.each([
    ["2026-12-17", "last-month"],
    ["2026-11-17", "last-month"], // 30 days
    ["2026-11-16", "1-3-months"], // 31 days
    ["2026-09-18", "1-3-months"], // 90 days
    ["2026-09-17", "3-12-months"],
    ["2025-12-17", "3-12-months"], // 365 days
    ["2025-12-16", "1-year-plus"],
    ["Unknown", "1-year-plus"],
    ["1970-01-01", "1-year-plus"],
    ["garbage", "1-year-plus"],
    ["2027-01-05", "last-month"], // a future date counts as today
  ])("ageBucket(%s)", (date, bucket) => expect(ageBucket(date, NOW)).toBe(bucket));

  test.each([
    ["/home/u/Downloads/a.pdf", "/home/u/Downloads"],
    ["/a.txt", "/a.txt"], // a file right under the root is its own folder
    ["C:\\Users\\u\\a.txt", "C:\\Users\\u"],
    ["plain", "plain"],
  ])("parentFolder(%s) = %s", (path, folder) => expect(parentFolder(path)).toBe(folder));
});

test("tips by category, recycle bin and default", () => {
  expect(tipsForCategory("Downloads")).toHaveLength(8);
  expect(tipsForCategory("Junk (Recycle Bin)")[0]).toMatch(/^Files in the Recycle Bin still take up/);
  expect(tipsForCategory("TEMP FILES")[0]).toMatch(/^Temporary files are created/);
  expect(tipsForCategory("Music")[0]).toMatch(/^Select files by age/);
});

describe("cleanup batches", () => {
  const paths = (n: number) => Array.from({ length: n }, (_, i) => `/p/${i}`);
  test.each([
    [25, [3, 3, 3, 3, 3, 3, 3, 3, 1]],
    [5, [1, 1, 1, 1, 1]],
    [100, Array(10).fill(10)],
    [1, [1]],
    [0, []],
  ])("%d paths", (n, sizes) => expect(batchesOf(paths(n)).map((b) => b.length)).toEqual(sizes));

  test("a failure names its row by the path and a colon", () => {
    const row = { path: "/a/b" } as CleaningFileRow;
    expect(rowFailed(row, ["/a/b: Permission denied"])).toBe(true);
    expect(rowFailed(row, ["/a/bc: Permission denied"])).toBe(false);
  });

  test("the saving counts each file by its own age; unknown dates take the default", () => {
    const gb = 1024 ** 3;
    const rows = [
      { name: "a", path: "/a", size: formatBytes(gb), date: "2025-12-17", lastModified: null, selected: true },
      { name: "b", path: "/b", size: formatBytes(gb), date: "Unknown", lastModified: null, selected: true },
      { name: "c", path: "/c", size: formatBytes(gb), date: "2026-12-17", lastModified: null, selected: true },
    ];
    const s = savingOf(rows, 0.5, NOW);
    const storage = 0.6 / 1024;
    const expected = (storage * 1 * 0.5 + 0.12) + (storage * 3 * 0.5 + 0.12) + (storage * 0.08 * 0.5 + 0.12);
    expect(s.grams).toBeCloseTo(expected * 1000, 9);
    expect(s.megabytes).toBe(3072);
    expect(s.count).toBe(3);
  });
});

describe("visible rows", () => {
  const row = (name: string, path: string, size: string, date: string): CleaningFileRow => ({
    name,
    path,
    size,
    date,
    lastModified: null,
    selected: false,
  });
  const rows = [
    row("b.txt", "/x/b.txt", "2 MB", "2026-10-01"),
    row("A.txt", "/y/A.txt", "500 KB", "Unknown"),
    row("c.iso", "/x/c.iso", "200 MB", "2024-01-01"),
  ];
  const q = { search: "", size: "all", age: "all", sortKey: "name", sortDir: "asc", now: NOW } as const;
  const names = (r: CleaningFileRow[]) => r.map((x) => x.name);

  test("sorts by each key and reverses for desc", () => {
    expect(names(visibleRows(rows, q))).toEqual(["A.txt", "b.txt", "c.iso"]);
    expect(names(visibleRows(rows, { ...q, sortKey: "size", sortDir: "desc" }))).toEqual(["c.iso", "b.txt", "A.txt"]);
    expect(names(visibleRows(rows, { ...q, sortKey: "date" }))).toEqual(["A.txt", "c.iso", "b.txt"]);
    expect(names(visibleRows(rows, { ...q, sortKey: "folder" }))).toEqual(["b.txt", "c.iso", "A.txt"]);
  });

  test("search ignores case in name and path; filters combine", () => {
    expect(names(visibleRows(rows, { ...q, search: "/X/" }))).toEqual(["b.txt", "c.iso"]);
    expect(names(visibleRows(rows, { ...q, size: "small" }))).toEqual(["A.txt"]);
    expect(names(visibleRows(rows, { ...q, size: "large", age: "1-year-plus" }))).toEqual(["c.iso"]);
    expect(names(visibleRows(rows, { ...q, search: "x", age: "1-3-months" }))).toEqual(["b.txt"]);
  });
});

test("stored column widths below their minimum fall back to the default", () => {
  expect(parseWidths(JSON.stringify({ name: 50, folder: 300, size: "90", action: 500 }))).toEqual({
    checkbox: 40,
    name: 260,
    folder: 300,
    size: 80,
    lastModified: 120,
    action: 500,
  });
  expect(parseWidths("{not json")).toEqual(parseWidths(null));
});

test("cards from a scan result", () => {
  const [card] = buildCategories(
    {
      total_files: 1,
      total_size_bytes: 1024 ** 3,
      total_size_gb: 1,
      co2_grams: 5200,
      co2_kg: 5.2,
      categories: [
        {
          name: "System & AppData",
          file_count: 1,
          size_bytes: 1024 ** 3,
          size_gb: 1,
          files: [{ path: "/p/x", name: "", size: 1024 ** 3, modified: "", last_modified: null, classification_tags: [] }],
        },
      ],
    },
    0.4,
  );
  expect(card.id).toBe("system-&-appdata");
  expect(card.description).toBe("System and application data files");
  expect(card.size).toBe("1 GB");
  // 3 years of storage at 0.4 kg/kWh plus 0.12 kg per GB.
  expect(card.co2Impact).toBe(`${((0.6 / 1024) * 3 * 0.4 + 0.12).toFixed(1)} kg`);
  expect(card.files[0]).toEqual({ name: "Unknown", path: "/p/x", size: "1 GB", date: "Unknown", lastModified: null, selected: false });
});
