import { describe, expect, test, vi } from "vitest";
import {
  ageBucket,
  asciiSortKeys,
  CATEGORY_DESCRIPTIONS,
  categoryLabel,
  emptySelection,
  indexRows,
  isBulkCard,
  knownFileNote,
  pathsOfAge,
  queryOrder,
  queryRows,
  rowsAt,
  allOrNone,
  selectedCount,
  selectedRows,
  selectionOf,
  toggledPath,
  withoutPaths,
  batchesOf,
  buildCategories,
  formatBytes,
  parentFolder,
  parseSizeText,
  parseWidths,
  rowFailed,
  savingOf,
  savingOfFiles,
  someFiles,
  cleanupFilesOf,
  tipsForCategory,
  visibleRows,
  type CleaningFileRow,
  type QueryAnswer,
} from "./model";
import { pageWindow } from "../../components/dataTable";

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
  expect(tipsForCategory("Downloads")).toHaveLength(7);
  expect(tipsForCategory("Junk (Recycle Bin)")[0]).toMatch(/^Files in the Trash still take up/);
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
      { name: "a", path: "/a", size: formatBytes(gb), date: "2025-12-17", lastModified: null },
      { name: "b", path: "/b", size: formatBytes(gb), date: "Unknown", lastModified: null },
      { name: "c", path: "/c", size: formatBytes(gb), date: "2026-12-17", lastModified: null },
    ];
    const s = savingOf(rows, 0.5, NOW);
    const storage = 0.6 / 1024;
    const expected = (storage * 1 * 0.5 + 0.12) + (storage * 3 * 0.5 + 0.12) + (storage * 0.08 * 0.5 + 0.12);
    expect(s.grams).toBeCloseTo(expected * 1000, 9);
    expect(s.megabytes).toBe(3072);
    expect(s.count).toBe(3);
    // The same files as columns, as the rows' worker hands them over, and some of them kept.
    const files = cleanupFilesOf(rows);
    expect(files.paths).toEqual(["/a", "/b", "/c"]);
    expect([...files.dateMs]).toEqual([Date.UTC(2025, 11, 17), 0, Date.UTC(2026, 11, 17)]);
    expect(savingOfFiles(files, 0.5, NOW)).toEqual(s);
    const kept = someFiles(files, (i) => i !== 1);
    expect(kept.paths).toEqual(["/a", "/c"]);
    expect(savingOfFiles(kept, 0.5, NOW)).toEqual(savingOf([rows[0], rows[2]], 0.5, NOW));
    expect(savingOfFiles(someFiles(files, () => false), 0.5, NOW)).toEqual({ grams: 0, megabytes: 0, count: 0 });
  });
});

describe("visible rows", () => {
  const row = (name: string, path: string, size: string, date: string): CleaningFileRow => ({
    name,
    path,
    size,
    date,
    lastModified: null,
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
  expect(card.files[0]).toEqual({ name: "Unknown", path: "/p/x", size: "1 GB", date: "Unknown", lastModified: null });
});

describe("bulk cleaning only for the trash and temporary files", () => {
  test.each([
    ["Junk (Recycle Bin)", true],
    ["Temp Files", true],
    ["Downloads", false],
    ["Desktop", false],
    ["Documents", false],
    ["Music", false],
    ["Videos", false],
    ["System & AppData", false],
    ["temp files", false],
  ])("%s: %s", (category, bulk) => expect(isBulkCard({ category })).toBe(bulk));
});

test("tips and notes speak of Linux, not of Windows behaviour", () => {
  const texts = [
    ...["Downloads", "Desktop", "Temp Files", "Junk (Recycle Bin)", "Music"].flatMap((c) => [...tipsForCategory(c)]),
    ...["desktop.ini", "thumbs.db", ".DS_Store", "~$x.docx", "ehthumbs.db"].map((n) => knownFileNote(n) ?? ""),
  ];
  for (const t of texts) expect(t).not.toMatch(/\.exe|\.msi|\.lnk|Windows (recreates|rebuilds|rendering)|Not needed on Windows|hidden attribute/);
  expect(tipsForCategory("Desktop")[0]).toBe("Launchers (.desktop files) on the desktop are safe to delete, they don't remove the actual app.");
  expect(tipsForCategory("Downloads")[0]).toBe("Installer packages (.deb, .rpm) can be deleted safely after the app is installed.");
  expect(knownFileNote("Thumbs.db")).toMatch(/~\/\.cache\/thumbnails/);
  // The trash is the trash here; the scan's own name for it stays the key.
  for (const t of [...texts, CATEGORY_DESCRIPTIONS["Junk (Recycle Bin)"], categoryLabel("Junk (Recycle Bin)")]) expect(t).not.toMatch(/Recycle Bin/);
  expect(categoryLabel("Downloads")).toBe("Downloads");
  // "AppData" is a Windows folder; on Linux the category holds the apps' settings and data.
  expect(categoryLabel("System & AppData")).toBe("System & App Data");
  // One tip per kind of file.
  expect(tipsForCategory("Downloads").filter((t) => t.includes("~$"))).toHaveLength(1);
});

describe("selection by path", () => {
  const rows = [
    { name: "a", path: "/d/a", size: "1 KB", date: "2026-12-10", lastModified: null },
    { name: "b", path: "/d/b", size: "1 KB", date: "2026-10-01", lastModified: null },
    { name: "c", path: "/d/c", size: "1 KB", date: "2026-12-01", lastModified: null },
  ];
  type Step = ["toggle", string] | ["all"] | ["none"] | ["age", "last-month"] | ["gone", string];
  test.each([
    ["toggle twice", [["toggle", "/d/b"], ["toggle", "/d/b"]], ["b", ""]],
    ["select all, then one off", [["all"], ["toggle", "/d/a"]], ["abc", "bc"]],
    ["an age selects over the whole list", [["toggle", "/d/b"], ["age", "last-month"]], ["b", "ac"]],
    ["cleaned rows leave the selection", [["all"], ["gone", "/d/a"]], ["abc", "bc"]],
    ["deselect all after select all", [["all"], ["none"]], ["abc", ""]],
  ] as Array<[string, Step[], string[]]>)("%s", (_name, steps, expected) => {
    let s = emptySelection();
    let list = rows;
    const seen: string[] = [];
    for (const step of steps) {
      if (step[0] === "toggle") s = toggledPath(s, step[1]);
      else if (step[0] === "all") s = allOrNone(true, s);
      else if (step[0] === "none") s = allOrNone(false, s);
      else if (step[0] === "age") s = selectionOf(pathsOfAge(indexRows(list, NOW), step[1]), s);
      else {
        list = list.filter((r) => r.path !== step[1]);
        s = withoutPaths(s, new Set([step[1]]));
      }
      seen.push(selectedRows(list, s).map((r) => r.name).join(""));
      expect(selectedCount(s, list.length)).toBe(seen[seen.length - 1].length);
    }
    expect(seen).toEqual(expected);
    expect(s.version).toBe(steps.length);
  });
});

describe("narrowing a search from the answer before", () => {
  // Fifty rows of which few match, so that a growing search narrows the answer before it.
  const named = ["Alpha.txt", "alpine.log", "beta.txt", "ALPS.md", "gamma/alp", ...Array.from({ length: 45 }, (_, i) => `zz-${i}.dat`)];
  const rows: CleaningFileRow[] = named.map((name, i) => ({
    name,
    path: `/d${i % 2}/${name}`,
    size: `${i + 1} KB`,
    date: "2026-12-01",
    lastModified: null,
  }));
  const base = { search: "", size: "all", age: "all", sortKey: "name", sortDir: "desc" } as const;
  test.each([
    ["typing on narrows", ["a", "al", "alp", "alph"]],
    ["a deleted letter searches again", ["alp", "al", "a"]],
    ["a new sort starts afresh", ["al", "al|size", "alp|size"]],
    ["pattern characters are plain text", ["(", "(.", "d1/"]],
  ])("%s", (_name, steps) => {
    const t = indexRows(rows, NOW);
    let previous: QueryAnswer | undefined;
    for (const step of steps) {
      const [search, sortKey = "name"] = step.split("|");
      const q = { ...base, search, sortKey: sortKey as "name" | "size" };
      const order = queryOrder(t, q, previous, true);
      expect(rowsAt(t, order).map((r) => r.name)).toEqual(queryRows(t, q).map((r) => r.name));
      previous = { query: q, order };
    }
  });
});

describe("a category of 300,000 files", () => {
  const N = 300_000;
  const rows: CleaningFileRow[] = Array.from({ length: N }, (_, i) => {
    const k = (i * 7919) % N;
    const day = String(1 + (k % 28)).padStart(2, "0");
    return {
      name: `file-${k}.bin`,
      path: `/home/u/Downloads/dir-${k % 500}/file-${k}.bin`,
      size: formatBytes((k % 1000) * 4096),
      date: `20${20 + (k % 7)}-0${1 + (k % 9)}-${day}`,
      lastModified: null,
    };
  });
  const q = { search: "", size: "all", age: "all", sortKey: "name", sortDir: "asc" } as const;

  // How long each step takes the user to see is measured by bench/cleaning_table, in the window.
  test("index, sort, filter, select all and a page: only a new sort order sorts", () => {
    // Whether a step sorts is counted, not judged by its time: a loaded machine can slow any step,
    // but a step that needs no sort must never call one.
    const typedSort = Object.getPrototypeOf(Int8Array.prototype) as { sort: (...a: unknown[]) => unknown };
    const arraySorts = vi.spyOn(Array.prototype, "sort");
    const typedSorts = vi.spyOn(typedSort, "sort");
    const sortsDuring = <T,>(fn: () => T): [T, number] => {
      const before = arraySorts.mock.calls.length + typedSorts.mock.calls.length;
      const v = fn();
      return [v, arraySorts.mock.calls.length + typedSorts.mock.calls.length - before];
    };
    const table = indexRows(rows, NOW);
    const byName = queryRows(table, q);
    expect(byName).toHaveLength(N);
    expect(byName[0].name <= byName[1].name || byName[0].name.localeCompare(byName[1].name) <= 0).toBe(true);
    const [again, resortSorts] = sortsDuring(() => queryRows(table, { ...q, sortDir: "desc" }));
    expect(again[0]).toBe(byName[N - 1]);
    const [bySize, firstSizeSorts] = sortsDuring(() => queryRows(table, { ...q, sortKey: "size" }));
    expect(firstSizeSorts).toBeGreaterThan(0); // the count sees the model's own sorts
    for (let i = 1; i < 1000; i++) expect(parseSizeText(bySize[i - 1].size)).toBeLessThanOrEqual(parseSizeText(bySize[i].size));
    const [found, searchSorts] = sortsDuring(() => queryRows(table, { ...q, sortKey: "size", search: "DIR-42/" }));
    expect(found).toHaveLength(N / 500);
    const odd = queryRows(table, { ...q, search: ".*[(".repeat(2500) });
    expect(odd).toHaveLength(0);
    const [all, allSorts] = sortsDuring(() => allOrNone(true, emptySelection()));
    const [one, toggleSorts] = sortsDuring(() => toggledPath(all, rows[5].path));
    expect(selectedCount(one, N)).toBe(N - 1);
    const [older, ageSorts] = sortsDuring(() => selectionOf(pathsOfAge(table, "1-year-plus"), one));
    expect(selectedCount(older, N)).toBe(table.age.filter((a) => a === 3).length);
    const [page, pageSorts] = sortsDuring(() => pageWindow(found.length === 0 ? N : byName.length, 5000, 30));
    expect(byName.slice(page.start, page.end)).toHaveLength(30);
    // A second sort by the same column, a keystroke, a click and a page need no new sort.
    expect({ resortSorts, searchSorts, allSorts, toggleSorts, pageSorts, ageSorts }).toEqual({
      resortSorts: 0,
      searchSorts: 0,
      allSorts: 0,
      toggleSorts: 0,
      pageSorts: 0,
      ageSorts: 0,
    });
    arraySorts.mockRestore();
    typedSorts.mockRestore();
    // Alone this takes seconds; beside the other suites on two busy cores, many times that.
  }, 180_000);
});

const collator = new Intl.Collator();

describe("plain-string sort keys order ASCII names as the collator does", () => {
  // Random names from letters of both cases, digits, blanks and punctuation, with many shared
  // prefixes and names that differ only in case, so that every level of the comparison is reached.
  const ALPHABET = "aAbBzZ09 ._-~()[]#'eE";
  let seed = 7;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
  const names = Array.from({ length: 3000 }, () => {
    const n = 1 + Math.floor(rand() * 6);
    return Array.from({ length: n }, () => ALPHABET[Math.floor(rand() * ALPHABET.length)]).join("");
  });
  names.push("file-10.bin", "file-9.bin", "File-9.bin", "file 9.bin", "file_9.bin", "", "a", "A", "aa", "aA");

  test.each(["en", "en-US-u-va-posix", "de", "sv", "fr"])("locale %s", (locale) => {
    const c = new Intl.Collator(locale);
    const key = asciiSortKeys(c);
    const sign = (x: number) => Math.sign(x);
    let mismatches = 0;
    for (let i = 0; i < names.length; i++) {
      const a = names[i];
      const b = names[(i * 31 + 7) % names.length];
      const ka = key(a)!;
      const kb = key(b)!;
      const byKey = ka < kb ? -1 : ka > kb ? 1 : 0;
      if (byKey !== sign(c.compare(a, b))) mismatches += 1;
    }
    expect(mismatches).toBe(0);
    const sorted = [...names].sort(c.compare);
    const byKeys = [...names].sort((a, b) => (key(a)! < key(b)! ? -1 : key(a)! > key(b)! ? 1 : 0));
    expect(byKeys).toEqual(sorted);
  });

  test.each([
    ["da", ["ab", "aa", "ac", "z"]],
    ["hu", ["cz", "cs", "d", "c"]],
  ])("%s joins letters: no keys, and the collator's order stands", (locale, words) => {
    const c = new Intl.Collator(locale);
    expect(asciiSortKeys(c)("aa")).toBeNull();
    expect([...words].sort(c.compare)).not.toEqual([...words].sort());
  });

  test("a large list sorts by folder and by name as the collator does, equal texts in listing order", () => {
    const folders = ["/home/u/Zeta", "/home/u/alpha", "/home/u/Épée", "/home/u/beta", "/home/u/Alpha"];
    const rows = Array.from({ length: 400 }, (_, i) => {
      const name = i % 7 === 0 ? "same.txt" : `f${(i * 37) % 400}.txt`;
      return { name, path: `${folders[i % folders.length]}/${name}`, size: "1 B", date: "Unknown", lastModified: null };
    });
    const t = indexRows(rows, NOW);
    for (const [key, text] of [["folder", (r: CleaningFileRow) => parentFolder(r.path)], ["name", (r: CleaningFileRow) => r.name]] as const) {
      const expected = rows.map((r, i) => ({ r, i })).sort((a, b) => collator.compare(text(a.r), text(b.r)) || a.i - b.i).map((x) => x.r);
      expect(queryRows(t, { search: "", size: "all", age: "all", sortKey: key, sortDir: "asc" })).toEqual(expected);
    }
  });

  test("a name outside printable ASCII has no key, and the table falls back to the collator", () => {
    const key = asciiSortKeys(new Intl.Collator("en"));
    expect([key("résumé.pdf"), key("tab\there"), key("\u202Eevil")]).toEqual([null, null, null]);
    const rows = ["b", "ä", "a", "Z"].map((name) => ({ name, path: `/x/${name}`, size: "1 B", date: "Unknown", lastModified: null }));
    expect(queryRows(indexRows(rows, NOW), { search: "", size: "all", age: "all", sortKey: "name", sortDir: "asc" }).map((r) => r.name)).toEqual(
      ["a", "ä", "b", "Z"],
    );
  });
});
