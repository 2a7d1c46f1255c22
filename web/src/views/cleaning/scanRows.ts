// Where a scan's rows live once the scan has answered: the categories' figures for the cards, and
// the open category's rows, indexed, answering the detail table one page at a time. Nothing here
// touches the page, so the whole of it runs in a worker (scanWorker.ts) and the page's own thread
// never holds, parses or sorts the hundreds of thousands of rows of a full scan.

import type { CategoryResult, ScanResult } from "../../bridge/commands";
import {
  FILES_PER_PAGE,
  ageCountsOf,
  buildCategories,
  cleanupFilesOf,
  indexRows,
  isBulkCard,
  pathsOfAge,
  queryOrder,
  scanSummary,
  selectedRows,
  toRows,
  type AgeBucket,
  type CleaningCard,
  type CleaningFileRow,
  type CleanupFiles,
  type QueryAnswer,
  type RowTable,
  type ScanSummary,
  type TableQuery,
} from "./model";
import { pageWindow } from "../../components/dataTable";
import { parseStreamedJson } from "./streamedJson";

/** A selection as it crosses to the rows: "only" these paths, or every row "all-but" these. */
export interface SelectionPaths {
  mode: "only" | "all-but";
  paths: string[];
}

/** The open list's size and its rows per age. */
export interface ListFigures {
  total: number;
  counts: Record<AgeBucket, number>;
}

/** One page of a query's answer: the page shown (clamped to the pages there are) and its rows. */
export interface PageAnswer {
  length: number;
  page: number;
  start: number;
  rows: CleaningFileRow[];
}

/** The files of the cards cleaned as a whole, and the cards that had none with a path. */
export interface BulkFiles {
  files: CleanupFiles;
  withoutPaths: string[];
}

interface OpenList {
  id: string;
  table: RowTable;
  last?: QueryAnswer;
}

export class ScanRows {
  private readonly categories: CleaningCard[];
  // Each category's files as the scan gave them, made into rows only when first asked for: the
  // results screen needs the cards alone, so it is drawn without waiting for 200,000 rows.
  private readonly found: CategoryResult[];
  private readonly rowsOf = new Map<string, CleaningFileRow[]>();
  private open: OpenList | null = null;

  constructor(result: ScanResult, kgPerKwh: number) {
    this.found = result.categories.slice();
    const bare = { ...result, categories: result.categories.map((c) => ({ ...c, files: [] })) };
    this.categories = buildCategories(bare, kgPerKwh).map(({ files: _files, ...card }) => card);
    this.summary = scanSummary(result);
  }

  readonly summary: ScanSummary;

  cards(): CleaningCard[] {
    return this.categories;
  }

  /** A category's rows as found, made once. */
  private rows(index: number): CleaningFileRow[] {
    const id = this.categories[index].id;
    let rows = this.rowsOf.get(id);
    if (!rows) {
      rows = toRows(this.found[index]);
      this.rowsOf.set(id, rows);
      // The scan's own records of these files are not needed again.
      this.found[index] = { ...this.found[index], files: [] };
    }
    return rows;
  }

  /**
   * Opens a category's list as it was found (rows cleaned away before come back, as they did when
   * the page kept them), indexed at `now`. Only one list is open at a time.
   */
  openList(id: string, now: number): ListFigures {
    const index = this.categories.findIndex((c) => c.id === id);
    this.open = { id, table: indexRows(index >= 0 ? this.rows(index).slice() : [], now) };
    return this.figures();
  }

  closeList(): void {
    this.open = null;
  }

  /** The page `page` (from 1) of the open list under `query`. */
  page(query: TableQuery, page: number, perPage = FILES_PER_PAGE): PageAnswer {
    const t = this.table();
    const previous = this.open?.last;
    const order = queryOrder(t, query, previous, true);
    if (this.open) this.open.last = { query, order };
    const win = pageWindow(order.length, page, perPage);
    const rows = new Array<CleaningFileRow>(win.end - win.start);
    for (let k = win.start; k < win.end; k++) rows[k - win.start] = t.rows[order[k]];
    return { length: order.length, page: win.page, start: win.start, rows };
  }

  /** The paths of every row of the open list of an age (what an age pill selects). */
  pathsOfAge(age: AgeBucket): string[] {
    return [...pathsOfAge(this.table(), age)];
  }

  /** The selected files of the open list, in listing order. */
  selected(selection: SelectionPaths): CleanupFiles {
    return cleanupFilesOf(selectedRows(this.table().rows, { mode: selection.mode, paths: new Set(selection.paths), version: 0 }));
  }

  /** The rows with a path of the given cards, those that are cleaned as a whole, in card order. */
  bulkRows(ids: readonly string[]): BulkFiles {
    const wanted = new Set(ids);
    const out = { rows: [] as CleaningFileRow[], withoutPaths: [] as string[] };
    for (let i = 0; i < this.categories.length; i++) {
      const c = this.categories[i];
      if (!wanted.has(c.id) || !isBulkCard(c)) continue;
      const withPath = this.rows(i).filter((f) => f.path);
      if (withPath.length === 0) out.withoutPaths.push(c.category);
      else for (const r of withPath) out.rows.push(r);
    }
    return { files: cleanupFilesOf(out.rows), withoutPaths: out.withoutPaths };
  }

  /** The open list once the rows of `paths` have left it (cleaned); the index is made again. */
  remove(paths: readonly string[]): ListFigures {
    if (this.open && paths.length > 0) {
      const gone = new Set(paths);
      const t = this.open.table;
      this.open = { id: this.open.id, table: indexRows(t.rows.filter((r) => !gone.has(r.path)), t.now) };
    }
    return this.figures();
  }

  private table(): RowTable {
    return this.open ? this.open.table : indexRows([], 0);
  }

  private figures(): ListFigures {
    const t = this.table();
    return { total: t.rows.length, counts: ageCountsOf(t) };
  }
}

// ---- Requests, as the page sends them to wherever the rows live ------------------------------------

/** Where a scan's reply comes from: an address to fetch it from (a large reply), or the reply itself. */
export type ScanSource = { fetch: string } | { value: ScanResult };

export type RowsRequest =
  | { op: "load"; source: ScanSource; kgPerKwh: number }
  | { op: "open"; id: string; now: number }
  | { op: "close" }
  | { op: "page"; query: TableQuery; page: number }
  | { op: "pathsOfAge"; age: AgeBucket }
  | { op: "selected"; selection: SelectionPaths }
  | { op: "bulkRows"; ids: string[] }
  | { op: "remove"; paths: string[] };

/** A request from the page to the worker. */
export type WorkerMessage = { id: number; request: RowsRequest };

export interface Loaded {
  cards: CleaningCard[];
  summary: ScanSummary;
}

/**
 * Fetches a large reply from its one-time address (its text packed as raw deflate), inflates it and
 * parses it as it arrives: its lists of files (four levels in) many records at a time, so little is
 * left to parse when the last byte comes.
 */
export async function fetchScan(address: string): Promise<ScanResult> {
  let response: Response;
  try {
    response = await fetch(address, { cache: "no-store", credentials: "omit" });
  } catch (e) {
    throw `the reply could not be fetched: ${e instanceof Error ? e.message : String(e)}`;
  }
  if (!response.ok || !response.body) throw `the reply could not be fetched (${response.status})`;
  try {
    return (await parseStreamedJson(response.body.pipeThrough(new DecompressionStream("deflate-raw")), 4)) as ScanResult;
  } catch (e) {
    // A transfer cut short by the shell or the network arrives as a broken stream or unfinished text.
    throw `the reply could not be read: ${e instanceof Error ? e.message : String(e)}`;
  }
}

/** Answers the page's requests about the rows of the latest scan. */
export class RowsServer {
  private rows: ScanRows | null = null;

  constructor(private readonly fetchReply: (address: string) => Promise<ScanResult> = fetchScan) {}

  async answer(request: RowsRequest): Promise<unknown> {
    if (request.op === "load") {
      // The scan before is let go before the next one is read.
      this.rows = null;
      const { source } = request;
      const result = "fetch" in source ? await this.fetchReply(source.fetch) : source.value;
      this.rows = new ScanRows(result, request.kgPerKwh);
      const loaded: Loaded = { cards: this.rows.cards(), summary: this.rows.summary };
      return loaded;
    }
    const rows = this.rows;
    if (!rows) throw "no scan is loaded";
    switch (request.op) {
      case "open":
        return rows.openList(request.id, request.now);
      case "close":
        rows.closeList();
        return null;
      case "page":
        return rows.page(request.query, request.page);
      case "pathsOfAge":
        return rows.pathsOfAge(request.age);
      case "selected":
        return rows.selected(request.selection);
      case "bulkRows":
        return rows.bulkRows(request.ids);
      case "remove":
        return rows.remove(request.paths);
    }
  }
}
