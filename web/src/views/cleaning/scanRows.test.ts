import { afterEach, describe, expect, test, vi } from "vitest";
import type { FileInfo, ScanResult } from "../../bridge/commands";
import {
  FILES_PER_PAGE,
  ageCounts,
  buildCategories,
  cleanupFilesOf,
  emptySelection,
  indexRows,
  pathsOfAge,
  queryRows,
  scanSummary,
  selectedRows,
  toggledPath,
  allOrNone,
  type AgeBucket,
  type CleaningFileRow,
  type TableQuery,
} from "./model";
import { RowsServer, ScanRows, fetchScan, type SelectionPaths } from "./scanRows";

const NOW = Date.UTC(2026, 11, 17, 12, 0, 0);
const DAY = 86_400;

/** Files whose names, folders, sizes and dates repeat in different rhythms, with case and odd names. */
function files(n: number, folder: string): FileInfo[] {
  const out: FileInfo[] = [];
  for (let i = 0; i < n; i++) {
    const days = [0, 12, 45, 200, 400, 900][i % 6];
    const date = new Date(NOW - days * DAY * 1000).toISOString().slice(0, 10);
    out.push({
      path: i % 17 === 5 ? "" : `/home/u/${folder}/${["alpha", "Beta", "gamma"][i % 3]}-${i % 7}/${i % 4 === 0 ? "Report" : "note"}_${(i * 37) % n}.txt`,
      name: i % 11 === 3 ? `Ünïcode ${i}.txt` : `${i % 4 === 0 ? "Report" : "note"}_${(i * 37) % n}.txt`,
      size: [0, 900, 2_000_000, 20_000_000, 200_000_000][i % 5] + (i % 3),
      modified: i % 13 === 0 ? "Unknown" : date,
      last_modified: i % 13 === 0 ? null : (NOW / 1000) - days * DAY,
      classification_tags: [],
    });
  }
  return out;
}

function scan(): ScanResult {
  const cats = [
    { name: "Downloads", files: files(230, "Downloads") },
    { name: "Temp Files", files: files(40, "tmp") },
    { name: "Junk (Recycle Bin)", files: files(5, "Trash").map((f) => ({ ...f, path: "" })) },
    { name: "Desktop", files: [] as FileInfo[] },
  ];
  const categories = cats.map((c) => {
    const size_bytes = c.files.reduce((s, f) => s + f.size, 0);
    return { name: c.name, file_count: c.files.length, size_bytes, size_gb: size_bytes / 2 ** 30, files: c.files };
  });
  const total = categories.reduce((s, c) => s + c.size_bytes, 0);
  return { total_files: 275, total_size_bytes: total, total_size_gb: total / 2 ** 30, co2_grams: 12, co2_kg: 0.012, categories };
}

const KG = 0.4;
/** What the page answered when it kept the rows itself: the category's rows straight from the scan. */
const pageRows = (id: string): CleaningFileRow[] => buildCategories(scan(), KG).find((c) => c.id === id)?.files ?? [];

const paths = (rows: readonly CleaningFileRow[]) => rows.map((r) => r.path + "|" + r.name);

describe("the rows' answers are the page's own", () => {
  test("cards and summary: the page's cards without their rows", () => {
    const rows = new ScanRows(scan(), KG);
    const expected = buildCategories(scan(), KG).map(({ files: _f, ...card }) => card);
    expect(rows.cards()).toEqual(expected);
    expect(rows.cards().some((c) => "files" in c)).toBe(false);
    expect(rows.summary).toEqual(scanSummary(scan()));
  });

  const q = (over: Partial<TableQuery>): TableQuery => ({ search: "", size: "all", age: "all", sortKey: "name", sortDir: "asc", ...over });
  const queries: [string, TableQuery][] = [
    ["name asc", q({})],
    ["name desc", q({ sortDir: "desc" })],
    ["folder asc", q({ sortKey: "folder" })],
    ["folder desc", q({ sortKey: "folder", sortDir: "desc" })],
    ["size asc", q({ sortKey: "size" })],
    ["size desc", q({ sortKey: "size", sortDir: "desc" })],
    ["date asc", q({ sortKey: "date" })],
    ["date desc", q({ sortKey: "date", sortDir: "desc" })],
    ["search any case", q({ search: "BETA" })],
    ["search in the folder", q({ search: "/gamma-3/", sortKey: "size" })],
    ["search in a name not in its path", q({ search: "ünïcode" })],
    ["search with no match", q({ search: "zzz" })],
    ["size filter", q({ size: "medium", sortKey: "date", sortDir: "desc" })],
    ["age filter", q({ age: "3-12-months" })],
    ["all filters", q({ search: "note", size: "large", age: "1-year-plus", sortKey: "folder" })],
  ];

  test.each(queries)("every page of %s", (_, query) => {
    const rows = new ScanRows(scan(), KG);
    rows.openList("downloads", NOW);
    const all = queryRows(indexRows(pageRows("downloads"), NOW), query);
    const pages = Math.max(1, Math.ceil(all.length / FILES_PER_PAGE));
    for (let p = 1; p <= pages; p++) {
      const a = rows.page(query, p);
      expect(a.length).toBe(all.length);
      expect(a.page).toBe(p);
      expect(a.start).toBe((p - 1) * FILES_PER_PAGE);
      expect(paths(a.rows)).toEqual(paths(all.slice((p - 1) * FILES_PER_PAGE, p * FILES_PER_PAGE)));
    }
    // A page past the end shows the last, as the table did.
    expect(rows.page(query, pages + 3).page).toBe(pages);
  });

  test("a search typed on, letter by letter, answers as a fresh search would", () => {
    const rows = new ScanRows(scan(), KG);
    rows.openList("downloads", NOW);
    const table = indexRows(pageRows("downloads"), NOW);
    for (const search of ["r", "re", "rep", "repo", "rep", "", "n", "no", "note_1"]) {
      const query = q({ search, sortKey: "size", sortDir: "desc" });
      expect(paths(rows.page(query, 1).rows), search).toEqual(paths(queryRows(table, query).slice(0, FILES_PER_PAGE)));
    }
  });

  test("age counts and an age's paths", () => {
    const rows = new ScanRows(scan(), KG);
    const opened = rows.openList("downloads", NOW);
    const table = indexRows(pageRows("downloads"), NOW);
    expect(opened).toEqual({ total: 230, counts: ageCounts(pageRows("downloads"), NOW) });
    for (const age of ["last-month", "1-3-months", "3-12-months", "1-year-plus"] as AgeBucket[])
      expect(new Set(rows.pathsOfAge(age))).toEqual(pathsOfAge(table, age));
  });

  test.each<[string, (all: CleaningFileRow[]) => SelectionPaths]>([
    ["nothing", () => ({ mode: "only", paths: [] })],
    ["three rows", (all) => ({ mode: "only", paths: [all[7].path, all[3].path, all[100].path] })],
    ["all but two", (all) => ({ mode: "all-but", paths: [all[0].path, all[50].path] })],
    ["all", () => ({ mode: "all-but", paths: [] })],
  ])("selected rows: %s", (_, pick) => {
    const rows = new ScanRows(scan(), KG);
    rows.openList("downloads", NOW);
    const all = pageRows("downloads");
    const sel = pick(all);
    const inPage = selectedRows(all, { mode: sel.mode, paths: new Set(sel.paths), version: 1 });
    expect(rows.selected(sel)).toEqual(cleanupFilesOf(inPage));
  });

  test("the page's selection, as it crosses to the rows, selects the same rows", () => {
    let s = allOrNone(true, emptySelection());
    s = toggledPath(s, pageRows("downloads")[2].path);
    const rows = new ScanRows(scan(), KG);
    rows.openList("downloads", NOW);
    expect(rows.selected({ mode: s.mode, paths: [...s.paths] })).toEqual(cleanupFilesOf(selectedRows(pageRows("downloads"), s)));
  });

  test("cleaned rows leave the open list; opened again, the list is as found", () => {
    const rows = new ScanRows(scan(), KG);
    rows.openList("downloads", NOW);
    const all = pageRows("downloads");
    const gone = [all[1].path, all[2].path, all[9].path];
    const left = rows.remove(gone);
    const kept = all.filter((r) => !gone.includes(r.path));
    expect(left).toEqual({ total: kept.length, counts: ageCounts(kept, NOW) });
    const query = q({ sortKey: "size" });
    expect(paths(rows.page(query, 2).rows)).toEqual(paths(queryRows(indexRows(kept, NOW), query).slice(30, 60)));
    rows.closeList();
    expect(rows.openList("downloads", NOW).total).toBe(230);
  });

  test("bulk cleaning takes only whole-card categories' rows that have a path", () => {
    const rows = new ScanRows(scan(), KG);
    const got = rows.bulkRows(["downloads", "temp-files", "junk-(recycle-bin)"]);
    expect(got.files).toEqual(cleanupFilesOf(pageRows("temp-files").filter((r) => r.path)));
    expect(got.withoutPaths).toEqual(["Junk (Recycle Bin)"]);
  });

  test("nothing open, or an unknown card: an empty list", () => {
    const rows = new ScanRows(scan(), KG);
    expect(rows.page(q({}), 1)).toEqual({ length: 0, page: 1, start: 0, rows: [] });
    expect(rows.openList("no-such-card", NOW)).toEqual({ total: 0, counts: ageCounts([], NOW) });
  });
});

describe("the server of requests", () => {
  test("answers from a fetched reply; asks before a load fail; a new load replaces the old", async () => {
    const fetched: string[] = [];
    const server = new RowsServer(async (address) => {
      fetched.push(address);
      return scan();
    });
    await expect(server.answer({ op: "page", query: { search: "", size: "all", age: "all", sortKey: "name", sortDir: "asc" }, page: 1 })).rejects.toBe(
      "no scan is loaded",
    );
    const loaded = (await server.answer({ op: "load", source: { fetch: "velmo://localhost/r/1" }, kgPerKwh: KG })) as { cards: unknown[] };
    expect(fetched).toEqual(["velmo://localhost/r/1"]);
    expect(loaded.cards).toHaveLength(4);
    expect(await server.answer({ op: "open", id: "temp-files", now: NOW })).toMatchObject({ total: 40 });
    const small: ScanResult = { ...scan(), categories: [] };
    const again = (await server.answer({ op: "load", source: { value: small }, kgPerKwh: KG })) as { cards: unknown[] };
    expect(again.cards).toEqual([]);
    expect(fetched).toHaveLength(1);
    expect(await server.answer({ op: "bulkRows", ids: ["temp-files"] })).toEqual({ files: cleanupFilesOf([]), withoutPaths: [] });
  });

  test("a failed fetch fails the load and leaves no scan", async () => {
    const server = new RowsServer(() => Promise.reject("the reply could not be fetched (404)"));
    await server.answer({ op: "load", source: { value: scan() }, kgPerKwh: KG });
    await expect(server.answer({ op: "load", source: { fetch: "/x" }, kgPerKwh: KG })).rejects.toBe("the reply could not be fetched (404)");
    await expect(server.answer({ op: "close" })).rejects.toBe("no scan is loaded");
  });
});

/** `text` packed as raw deflate, as the shell serves a large reply. */
async function packed(text: string): Promise<Uint8Array<ArrayBuffer>> {
  return new Uint8Array(await new Response(new Blob([text]).stream().pipeThrough(new CompressionStream("deflate-raw"))).arrayBuffer());
}

describe("fetching a large reply", () => {
  afterEach(() => vi.unstubAllGlobals());

  test("reads the packed text in pieces, cut anywhere, and parses it", async () => {
    const bytes = await packed(JSON.stringify(scan()));
    vi.stubGlobal("fetch", async (address: string, init: RequestInit) => {
      expect(address).toBe("http://127.0.0.1:1/__velmo/reply/abc");
      expect(init.cache).toBe("no-store");
      // Several pieces, cut anywhere in the packed stream.
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          for (let i = 0; i < bytes.length; i += 97) c.enqueue(bytes.slice(i, i + 97));
          c.close();
        },
      });
      return new Response(body, { status: 200 });
    });
    expect(await fetchScan("http://127.0.0.1:1/__velmo/reply/abc")).toEqual(scan());
  });

  test.each([
    ["a refused address", async () => new Response("no", { status: 403 }), "the reply could not be fetched (403)"],
    ["a failed request", async () => Promise.reject(new TypeError("Load failed")), "the reply could not be fetched: Load failed"],
  ])("%s rejects with the bridge's words", async (_, fetchImpl, text) => {
    vi.stubGlobal("fetch", fetchImpl);
    await expect(fetchScan("/x")).rejects.toBe(text);
  });

  test.each([
    ["a text that stops short", async () => packed(JSON.stringify(scan()).slice(0, -3))],
    ["a text that is not JSON", async () => packed("<html>nope</html>")],
    ["a packed stream cut short", async () => (await packed(JSON.stringify(scan()))).slice(0, -4)],
    ["a text that is not packed", async () => new TextEncoder().encode(JSON.stringify(scan()))],
  ])("%s rejects", async (_, body) => {
    const bytes = await body();
    vi.stubGlobal("fetch", async () => new Response(bytes, { status: 200 }));
    await expect(fetchScan("/x")).rejects.toMatch(/^the reply could not be read: /);
  });
});
