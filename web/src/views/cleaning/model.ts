// What the Cleaning view computes from a scan result, without drawing anything: cards, rows,
// sizes and dates as text, the table's filters and order, the cleanup batches and its saving.

import type { CategoryResult, ScanResult } from "../../bridge/commands";
import { fileDeletionCo2Kg } from "../../carbon/model";
import {
  defaultWidths as kitDefaultWidths,
  parseWidths as parseStoredWidths,
  type SortDir,
  type Widths,
} from "../../components/dataTable";

export type { SortDir };

/** One file of a category. Which rows are selected is kept apart, as a set of paths. */
export interface CleaningFileRow {
  name: string;
  path: string;
  size: string;
  date: string;
  lastModified: number | null;
}

export interface CleaningCategory {
  id: string;
  category: string;
  description: string;
  size: string;
  sizeBytes: number;
  co2Impact: string;
  co2Kg: number;
  items: number;
  files: CleaningFileRow[];
}

/** A card's figures without its rows, which stay where they are queried (scanRows.ts). */
export type CleaningCard = Omit<CleaningCategory, "files">;

export type SizeFilter = "all" | "small" | "medium" | "medium-large" | "large";
export type AgeFilter = "all" | "last-month" | "1-3-months" | "3-12-months" | "1-year-plus";
export type AgeBucket = Exclude<AgeFilter, "all">;
export type SortKey = "name" | "folder" | "size" | "date";

export const FILES_PER_PAGE = 30;
export const STOP_TO_RESULTS_MS = 1500;
export const TOAST_MS = 2000;
export const MAX_BATCHES = 10;

export const CATEGORY_DESCRIPTIONS: Readonly<Record<string, string>> = {
  Downloads: "Files in your Downloads folder",
  Desktop: "Files on your Desktop",
  "Junk (Recycle Bin)": "Files in your Trash",
  "Temp Files": "Temporary system and app files",
  Documents: "Files in your Documents folder",
  Music: "Files in your Music folder",
  Videos: "Files in your Videos folder",
  "System & AppData": "System and application data files",
};

const KNOWN_FILE_NOTES: ReadonlyArray<{ test: (name: string) => boolean; note: string }> = [
  {
    test: (n) => n.toLowerCase() === "desktop.ini",
    note: "Folder settings file left over from Windows. Linux does not use it. Safe to delete.",
  },
  {
    test: (n) => n.startsWith("~$"),
    note: "Orphaned Office temp file. Created when a file is opened, should auto-delete on close. Safe to delete.",
  },
  {
    test: (n) => n.toLowerCase() === "thumbs.db",
    note: "Thumbnail cache left over from Windows. Linux keeps its thumbnails in ~/.cache/thumbnails. Safe to delete.",
  },
  { test: (n) => n.toLowerCase() === ".ds_store", note: "macOS folder metadata file. Not needed on Linux. Safe to delete." },
  { test: (n) => n.toLowerCase() === "ehthumbs.db", note: "Windows Media Center thumbnail cache. Safe to delete." },
];

export function knownFileNote(name: string): string | null {
  return KNOWN_FILE_NOTES.find((k) => k.test(name))?.note ?? null;
}

const CLEANING_TIPS: Readonly<Record<string, readonly string[]>> = {
  downloads: [
    "Installer packages (.deb, .rpm) can be deleted safely after the app is installed.",
    "Anything untouched for 1+ year is a good cleanup candidate.",
    "ZIP and RAR archives are safe to delete once you have extracted the contents.",
    "desktop.ini files are folder settings left over from Windows, safe to delete, Linux does not use them.",
    "Files starting with ~$ are orphaned Office temp files left over from a crash or improper close, safe to delete.",
    "thumbs.db files are thumbnail caches left over from Windows, safe to delete, Linux keeps its own in ~/.cache/thumbnails.",
    "Hidden files (starting with .) are often system metadata with no user value.",
  ],
  "recycle-bin": [
    "Files in the Trash still take up disk space until permanently deleted.",
    "Emptying the Trash is always safe, files here are already marked for deletion.",
  ],
  "temp files": [
    "Temporary files are created by apps during normal operation and are safe to remove.",
    "Clearing temp files regularly can improve system responsiveness.",
    "Apps recreate temp files as needed, deleting them causes no data loss.",
  ],
  desktop: [
    "Launchers (.desktop files) on the desktop are safe to delete, they don't remove the actual app.",
    "A cluttered desktop can slow down drawing the desktop icons slightly.",
  ],
  default: [
    "Select files by age using the filter pills below to quickly find old forgotten files.",
    "Files you have not opened in over a year are usually safe candidates for removal.",
  ],
};

// Names the scan gives that speak of Windows: the scan keeps them as its keys, the page shows the
// Linux word.
const LINUX_LABELS: Readonly<Record<string, string>> = {
  "Junk (Recycle Bin)": "Junk (Trash)",
  "System & AppData": "System & App Data",
};

/** The name a category is shown by: the scan's own name, except where that name is a Windows word. */
export function categoryLabel(name: string): string {
  return LINUX_LABELS[name] ?? name;
}

export function tipsForCategory(name: string): readonly string[] {
  if (name === "Junk (Recycle Bin)") return CLEANING_TIPS["recycle-bin"];
  const key = name.toLowerCase();
  return key !== "recycle-bin" && key !== "default" && key in CLEANING_TIPS ? CLEANING_TIPS[key] : CLEANING_TIPS.default;
}

const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

export function formatBytes(n: number): string {
  if (!n) return "0 B";
  const i = Math.max(0, Math.min(UNITS.length - 1, Math.floor(Math.log(n) / Math.log(1024))));
  const value = Math.round((n / 1024 ** i) * 100) / 100;
  return `${value} ${UNITS[i]}`;
}

export function parseSizeText(text: string): number {
  const m = /([\d.]+)\s*(TB|GB|MB|KB|B)/i.exec(text);
  if (!m) return 0;
  const value = parseFloat(m[1]);
  if (!Number.isFinite(value)) return 0;
  const k = UNITS.indexOf(m[2].toUpperCase() as (typeof UNITS)[number]);
  return value * 1024 ** k;
}

export function parentFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}

export function formatFileDate(seconds: number | null | undefined): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "Unknown";
  return new Date(seconds * 1000).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
}

/** Midnight UTC of a "%Y-%m-%d" date in ms; null for "Unknown", unreadable dates and 1970-01-01. */
export function dateMs(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isFinite(ms) && ms !== 0 ? ms : null;
}

/** Whole days from the row's date to `now`, at least 0; null when the date is unknown. */
export function ageDays(date: string, now: number): number | null {
  const ms = dateMs(date);
  if (ms === null) return null;
  return Math.max(0, Math.floor((now - ms) / 86_400_000));
}

export function ageBucket(date: string, now: number): AgeBucket {
  return bucketOfDays(ageDays(date, now));
}

function bucketOfDays(days: number | null): AgeBucket {
  if (days === null) return "1-year-plus";
  if (days <= 30) return "last-month";
  if (days <= 90) return "1-3-months";
  if (days <= 365) return "3-12-months";
  return "1-year-plus";
}

export const AGE_LABELS: ReadonlyArray<[AgeBucket, string]> = [
  ["last-month", "Last month"],
  ["1-3-months", "1-3 months"],
  ["3-12-months", "3-12 months"],
  ["1-year-plus", "1+ year"],
];

export const SIZE_OPTIONS: ReadonlyArray<[SizeFilter, string]> = [
  ["all", "All Sizes"],
  ["small", "< 1 MB"],
  ["medium", "1-10 MB"],
  ["medium-large", "10-100 MB"],
  ["large", "> 100 MB"],
];

const MIB = 1024 * 1024;

export function sizeMatches(filter: SizeFilter, bytes: number): boolean {
  switch (filter) {
    case "small":
      return bytes < MIB;
    case "medium":
      return bytes >= MIB && bytes < 10 * MIB;
    case "medium-large":
      return bytes >= 10 * MIB && bytes < 100 * MIB;
    case "large":
      return bytes >= 100 * MIB;
    default:
      return true;
  }
}

export function toRows(category: CategoryResult): CleaningFileRow[] {
  return category.files.map((f) => ({
    name: f.name || "Unknown",
    path: f.path ?? "",
    size: formatBytes(f.size ?? 0),
    date: f.modified || "Unknown",
    lastModified: typeof f.last_modified === "number" ? f.last_modified : null,
  }));
}

export function buildCategories(result: ScanResult, kgPerKwh: number): CleaningCategory[] {
  return result.categories.map((c) => {
    const co2Kg = fileDeletionCo2Kg(c.size_gb, kgPerKwh);
    return {
      id: c.name.toLowerCase().replace(/\s+/g, "-"),
      category: c.name,
      description: CATEGORY_DESCRIPTIONS[c.name] ?? `${c.file_count} files found`,
      size: formatBytes(c.size_bytes),
      sizeBytes: c.size_bytes,
      co2Impact: `${co2Kg.toFixed(1)} kg`,
      co2Kg,
      items: c.file_count,
      files: toRows(c),
    };
  });
}

export interface Totals {
  sizeGb: string;
  co2Kg: string;
  items: string;
}

/** The tiles' and the "Selected" line's figures: sizes from bytes, CO2 as the cards show it. */
export function totalsOf(cards: readonly CleaningCard[]): Totals {
  const bytes = cards.reduce((s, c) => s + c.sizeBytes, 0);
  const co2 = cards.reduce((s, c) => s + Number(c.co2Kg.toFixed(1)), 0);
  const items = cards.reduce((s, c) => s + c.items, 0);
  const one = { minimumFractionDigits: 1, maximumFractionDigits: 1 };
  return {
    sizeGb: (bytes / 1024 ** 3).toLocaleString(undefined, one),
    co2Kg: co2.toLocaleString(undefined, one),
    items: items.toLocaleString(),
  };
}

export interface RowQuery {
  search: string;
  size: SizeFilter;
  age: AgeFilter;
  sortKey: SortKey;
  sortDir: SortDir;
  now: number;
}

const AGE_KEYS: readonly AgeBucket[] = ["last-month", "1-3-months", "3-12-months", "1-year-plus"];

/**
 * A category's rows with what the table filters and sorts by, worked out once when the rows change:
 * the lower-case text a search looks in, the size in bytes, the date, the age at `now`, and each
 * sort's order (made on first use and kept, so a second sort by the same column costs nothing).
 */
export interface RowTable {
  rows: readonly CleaningFileRow[];
  now: number;
  searchText: readonly string[];
  bytes: Float64Array;
  dateMs: Float64Array;
  age: Uint8Array;
  orders: Map<SortKey, Int32Array>;
  /** Two buffers the view's answers take turns in, so a keystroke allocates nothing. */
  scratch: Int32Array[];
}

export function indexRows(rows: readonly CleaningFileRow[], now: number): RowTable {
  const n = rows.length;
  const searchText = new Array<string>(n);
  const bytes = new Float64Array(n);
  const dates = new Float64Array(n);
  const age = new Uint8Array(n);
  // Sizes and dates repeat across a large folder: each distinct text is parsed once.
  const sizeOf = new Map<string, number>();
  const dateOf = new Map<string, number>();
  for (let i = 0; i < n; i++) {
    const r = rows[i];
    // The path normally ends in the name; only a row whose name is not in its path needs both.
    searchText[i] = (r.path.endsWith(r.name) ? r.path : `${r.name}\u0000${r.path}`).toLowerCase();
    let b = sizeOf.get(r.size);
    if (b === undefined) sizeOf.set(r.size, (b = parseSizeText(r.size)));
    bytes[i] = b;
    let d = dateOf.get(r.date);
    if (d === undefined) dateOf.set(r.date, (d = dateMs(r.date) ?? 0));
    dates[i] = d;
    age[i] = AGE_KEYS.indexOf(bucketOfDays(d === 0 ? null : Math.max(0, Math.floor((now - d) / 86_400_000))));
  }
  return { rows, now, searchText, bytes, dateMs: dates, age, orders: new Map(), scratch: [] };
}

const collator = new Intl.Collator();

/**
 * Sort keys that order printable-ASCII texts exactly as `c` does, compared as plain strings: each
 * character becomes its rank among the 95 printable characters at the collator's first level, then,
 * after a separator, its rank at the full level (letter case). Answers null for a text with any other
 * character. The ranks come from the collator itself, so the locale's own order holds (the POSIX
 * order in a "C" locale, case-insensitive first in English). A locale that joins letters (Danish
 * "aa", Hungarian "cs", Croatian "lj") cannot be keyed letter by letter: every pair of letters is
 * sorted both ways first, and when the orders differ no keys are given at all.
 * A sort through these keys takes a fraction of the time of 300,000 rows through the collator.
 */
export function asciiSortKeys(c: Intl.Collator): (text: string, position?: number) => string | null {
  const chars = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i));
  const byFull = [...chars].sort(c.compare);
  const first = new Intl.Collator(c.resolvedOptions().locale, { sensitivity: "base" });
  const primary = new Array<string>(127);
  const full = new Array<string>(127);
  let rank = 1;
  byFull.forEach((ch, i) => {
    if (i > 0 && first.compare(byFull[i - 1], ch) !== 0) rank += 1;
    primary[ch.charCodeAt(0)] = String.fromCharCode(rank);
    full[ch.charCodeAt(0)] = String.fromCharCode(i + 1);
  });
  const primaryCode = new Uint8Array(127);
  const fullCode = new Uint8Array(127);
  for (let code = 32; code < 127; code++) {
    primaryCode[code] = primary[code].charCodeAt(0);
    fullCode[code] = full[code].charCodeAt(0);
  }
  // Codes are gathered in one buffer and made into a string at once: a key built by appending
  // character after character would be a chain of pieces, slow to build and to compare.
  let buffer = new Uint8Array(256);
  const key = (text: string, position = -1): string | null => {
    const n = text.length;
    const size = 2 * n + (position >= 0 ? 5 : 1);
    if (buffer.length < size) buffer = new Uint8Array(size * 2);
    for (let i = 0; i < n; i++) {
      const code = text.charCodeAt(i);
      if (code < 32 || code > 126) return null;
      buffer[i] = primaryCode[code];
      buffer[n + 1 + i] = fullCode[code];
    }
    buffer[n] = 0;
    if (position >= 0) {
      // The position as three 8-bit characters after a separator below every rank.
      buffer[2 * n + 1] = 0;
      buffer[2 * n + 2] = position >> 16;
      buffer[2 * n + 3] = (position >> 8) & 255;
      buffer[2 * n + 4] = position & 255;
    }
    let out = "";
    for (let i = 0; i < size; i += 4096) out += String.fromCharCode.apply(null, buffer.subarray(i, Math.min(size, i + 4096)) as unknown as number[]);
    return out;
  };
  const letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ -.";
  const pairs: string[] = [];
  for (const x of letters) for (const y of letters) pairs.push(x + y, `${x}${y}s`);
  const byCollator = [...pairs].sort((a, b) => c.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0));
  const byKey = [...pairs].sort((a, b) => {
    const ka = key(a) as string;
    const kb = key(b) as string;
    return ka < kb ? -1 : ka > kb ? 1 : a < b ? -1 : a > b ? 1 : 0;
  });
  if (byCollator.some((t, i) => t !== byKey[i])) return () => null;
  return key;
}

const asciiKey = asciiSortKeys(collator);

// Positions up to this count fit in the low bits of a composite sort key.
const POSITION_BITS = 20;
const POSITIONS = 2 ** POSITION_BITS;

/**
 * Positions sorted by `texts` in the locale's order, equal texts in listing order. When every text
 * has a plain-string key, the keys (each followed by its position) are sorted by the engine's own
 * string sort, with no call back into script per comparison; otherwise through the collator.
 */
function sortByText(order: Int32Array, texts: readonly string[]): void {
  const n = texts.length;
  // Few distinct texts (the folders of a large category): sort those, then the rows by their rank.
  const distinct = new Map<string, number>();
  for (let i = 0; i < n && distinct.size * 4 <= n; i++) if (!distinct.has(texts[i])) distinct.set(texts[i], 0);
  if (n > 64 && distinct.size * 4 <= n) {
    const names = [...distinct.keys()].sort((a, b) => collator.compare(a, b));
    let rank = 0;
    names.forEach((t, i) => {
      if (i > 0 && collator.compare(names[i - 1], t) !== 0) rank += 1;
      distinct.set(t, rank);
    });
    const ranks = new Float64Array(n);
    for (let i = 0; i < n; i++) ranks[i] = distinct.get(texts[i]) as number;
    sortByNumber(order, ranks);
    return;
  }
  const keyed = n < POSITIONS ? new Array<string>(n) : null;
  for (let i = 0; keyed && i < n; i++) {
    const k = asciiKey(texts[i], i);
    if (k === null) break;
    keyed[i] = k;
    if (i === n - 1) {
      keyed.sort();
      for (let j = 0; j < n; j++) {
        const s = keyed[j];
        const len = s.length;
        order[j] = (s.charCodeAt(len - 3) << 16) | (s.charCodeAt(len - 2) << 8) | s.charCodeAt(len - 1);
      }
      return;
    }
  }
  order.sort((a, b) => collator.compare(texts[a], texts[b]) || a - b);
}

/**
 * Positions sorted by `values` (finite numbers), equal values in listing order: each value becomes
 * its rank among the distinct values, and rank and position together one number, so the engine's
 * own numeric sort does the work.
 */
function sortByNumber(order: Int32Array, values: Float64Array): void {
  const n = values.length;
  const distinct = Float64Array.from(new Set(values)).sort();
  if (n >= POSITIONS || distinct.length >= 2 ** (52 - POSITION_BITS)) {
    order.sort((a, b) => values[a] - values[b] || a - b);
    return;
  }
  const rank = new Map<number, number>();
  distinct.forEach((v, r) => rank.set(v, r));
  const keys = new Float64Array(n);
  for (let i = 0; i < n; i++) keys[i] = (rank.get(values[i]) as number) * POSITIONS + i;
  keys.sort();
  for (let j = 0; j < n; j++) order[j] = keys[j] % POSITIONS;
}

/** Row positions in ascending order of `key` (equal rows keep their listing order); made once per key. */
export function sortedOrder(t: RowTable, key: SortKey): Int32Array {
  const cached = t.orders.get(key);
  if (cached) return cached;
  const order = new Int32Array(t.rows.length);
  for (let i = 0; i < order.length; i++) order[i] = i;
  const rows = t.rows;
  if (key === "name") sortByText(order, rows.map((r) => r.name));
  else if (key === "folder") sortByText(order, rows.map((r) => parentFolder(r.path)));
  else if (key === "size") sortByNumber(order, t.bytes);
  else sortByNumber(order, t.dateMs);
  t.orders.set(key, order);
  return order;
}

export type TableQuery = Omit<RowQuery, "now">;

/** A query's answer as row positions, kept so that the next keystroke can narrow it. */
export interface QueryAnswer {
  query: TableQuery;
  order: Int32Array;
}

/**
 * The positions of the rows a query shows, in its order: search (name or path, any case), size, age,
 * then the sort; "desc" reverses. Given the answer to the query before, when only the search text
 * grew, only that answer's rows are searched again.
 */
export function queryOrder(t: RowTable, q: TableQuery, previous?: QueryAnswer, reuse = false): Int32Array {
  const needle = q.search.toLowerCase();
  // With `reuse`, the answer is written into whichever of the table's two buffers the answer before
  // does not use (only the latest two answers stay valid); otherwise into a new array.
  const target = (length: number): Int32Array => {
    if (!reuse) return new Int32Array(length);
    if (t.scratch.length === 0) t.scratch = [new Int32Array(t.rows.length), new Int32Array(t.rows.length)];
    return previous?.order.buffer === t.scratch[0].buffer ? t.scratch[1] : t.scratch[0];
  };
  const p = previous?.query;
  const total = t.rows.length;
  // Only the rows of the answer before are searched again when the search text just grew and that
  // answer is small; otherwise all texts are searched in listing order (memory in sequence, which
  // is several times faster than in the sorted order) and the sorted order reads the result.
  if (
    previous &&
    p &&
    p.sortKey === q.sortKey &&
    p.sortDir === q.sortDir &&
    p.size === q.size &&
    p.age === q.age &&
    needle.startsWith(p.search.toLowerCase()) &&
    previous.order.length * 8 < total
  ) {
    const from = previous.order;
    const out = target(from.length);
    let n = 0;
    for (let k = 0; k < from.length; k++) if (t.searchText[from[k]].includes(needle)) out[n++] = from[k];
    return out.subarray(0, n);
  }
  const order = sortedOrder(t, q.sortKey);
  const ageWanted = q.age === "all" ? -1 : AGE_KEYS.indexOf(q.age);
  const desc = q.sortDir === "desc";
  // With nothing to leave out, the kept sort order itself is the answer (read backwards for "desc").
  if (!needle && q.size === "all" && ageWanted < 0 && !desc) return order;
  let found: Uint8Array | null = null;
  if (needle) {
    found = new Uint8Array(total);
    for (let i = 0; i < total; i++) if (t.searchText[i].includes(needle)) found[i] = 1;
  }
  const out = target(total);
  let n = 0;
  for (let k = 0; k < total; k++) {
    const i = order[desc ? total - 1 - k : k];
    if (found && !found[i]) continue;
    if (q.size !== "all" && !sizeMatches(q.size, t.bytes[i])) continue;
    if (ageWanted >= 0 && t.age[i] !== ageWanted) continue;
    out[n++] = i;
  }
  return out.subarray(0, n);
}

/** The rows at the given positions. */
export function rowsAt(t: RowTable, order: Int32Array): CleaningFileRow[] {
  const out = new Array<CleaningFileRow>(order.length);
  for (let k = 0; k < order.length; k++) out[k] = t.rows[order[k]];
  return out;
}

/** The rows a query shows, in its order. */
export function queryRows(t: RowTable, q: TableQuery): CleaningFileRow[] {
  return rowsAt(t, queryOrder(t, q));
}

/** The rows a query shows, for a one-off list (the table keeps its index instead). */
export function visibleRows(rows: readonly CleaningFileRow[], q: RowQuery): CleaningFileRow[] {
  return queryRows(indexRows(rows, q.now), q);
}

export function ageCounts(rows: readonly CleaningFileRow[], now: number): Record<AgeBucket, number> {
  return ageCountsOf(indexRows(rows, now));
}

/** Rows per age over all rows of the table. */
export function ageCountsOf(t: RowTable): Record<AgeBucket, number> {
  const counts: Record<AgeBucket, number> = { "last-month": 0, "1-3-months": 0, "3-12-months": 0, "1-year-plus": 0 };
  for (let i = 0; i < t.age.length; i++) counts[AGE_KEYS[t.age[i]]] += 1;
  return counts;
}

/** The paths of every row of an age, over the whole table (what choosing an age pill selects). */
export function pathsOfAge(t: RowTable, age: AgeBucket): Set<string> {
  const wanted = AGE_KEYS.indexOf(age);
  const out = new Set<string>();
  for (let i = 0; i < t.age.length; i++) if (t.age[i] === wanted) out.add(t.rows[i].path);
  return out;
}

/**
 * The selected rows of the open category, by path: either only the paths in the set ("only"), or
 * every row but those in the set ("all-but", after "Select All"). The set is changed in place and
 * `version` counts the changes, so a click or "Select All" costs one set operation, never a pass
 * over 300,000 rows.
 */
export interface Selection {
  readonly mode: "only" | "all-but";
  readonly paths: Set<string>;
  readonly version: number;
}

export function emptySelection(): Selection {
  return { mode: "only", paths: new Set(), version: 0 };
}

export function isSelected(s: Selection, path: string): boolean {
  return (s.mode === "only") === s.paths.has(path);
}

/** The selection with the row of `path` switched (the same set, changed in place). */
export function toggledPath(s: Selection, path: string): Selection {
  if (s.paths.has(path)) s.paths.delete(path);
  else s.paths.add(path);
  return { mode: s.mode, paths: s.paths, version: s.version + 1 };
}

/** Every row selected ("Select All"), or none ("Deselect All"). */
export function allOrNone(all: boolean, previous: Selection): Selection {
  return { mode: all ? "all-but" : "only", paths: new Set(), version: previous.version + 1 };
}

/** A new selection of exactly `paths`. */
export function selectionOf(paths: Set<string>, previous: Selection): Selection {
  return { mode: "only", paths, version: previous.version + 1 };
}

/** The selection once the rows of `gone` have left the list. */
export function withoutPaths(s: Selection, gone: ReadonlySet<string>): Selection {
  for (const p of gone) s.paths.delete(p);
  return { mode: s.mode, paths: s.paths, version: s.version + 1 };
}

/** How many of `total` rows are selected. */
export function selectedCount(s: Selection, total: number): number {
  return s.mode === "only" ? s.paths.size : Math.max(0, total - s.paths.size);
}

/** The selected rows, in listing order. */
export function selectedRows(rows: readonly CleaningFileRow[], s: Selection): CleaningFileRow[] {
  if (s.mode === "only" && s.paths.size === 0) return [];
  return rows.filter((r) => isSelected(s, r.path));
}

/** The only cards the results screen cleans as a whole; every other card is cleaned from its file list. */
export const BULK_CATEGORIES: ReadonlySet<string> = new Set(["Junk (Recycle Bin)", "Temp Files"]);

export function isBulkCard(card: Pick<CleaningCategory, "category">): boolean {
  return BULK_CATEGORIES.has(card.category);
}

/** Paths split into at most ten calls, in order. */
export function batchesOf(paths: readonly string[]): string[][] {
  const size = Math.max(1, Math.ceil(paths.length / MAX_BATCHES));
  const out: string[][] = [];
  for (let i = 0; i < paths.length; i += size) out.push(paths.slice(i, i + size));
  return out;
}

export function rowFailed(row: Pick<CleaningFileRow, "path">, failures: readonly string[]): boolean {
  const prefix = `${row.path}: `;
  return failures.some((f) => f.startsWith(prefix));
}

export interface Saving {
  grams: number;
  megabytes: number;
  count: number;
}

/** What deleting the rows that did not fail saves, each file by its own size and age. */
export function savingOf(removed: readonly CleaningFileRow[], kgPerKwh: number, now: number): Saving {
  return savingOfFiles(cleanupFilesOf(removed), kgPerKwh, now);
}

/**
 * The files a cleanup is asked for: their paths, and for its saving each one's size in bytes and
 * date (midnight UTC in ms, 0 when unknown). Numbers in typed arrays, so that a list of 300,000
 * files crosses from the rows' worker to the page without an object per file.
 */
export interface CleanupFiles {
  paths: string[];
  bytes: Float64Array;
  dateMs: Float64Array;
}

export function cleanupFilesOf(rows: readonly CleaningFileRow[]): CleanupFiles {
  const n = rows.length;
  const out: CleanupFiles = { paths: new Array<string>(n), bytes: new Float64Array(n), dateMs: new Float64Array(n) };
  for (let i = 0; i < n; i++) {
    out.paths[i] = rows[i].path;
    out.bytes[i] = parseSizeText(rows[i].size);
    out.dateMs[i] = dateMs(rows[i].date) ?? 0;
  }
  return out;
}

/** The files of `files` at the positions `keep` gives (all when omitted). */
export function someFiles(files: CleanupFiles, keep: (i: number) => boolean): CleanupFiles {
  const at: number[] = [];
  for (let i = 0; i < files.paths.length; i++) if (keep(i)) at.push(i);
  return {
    paths: at.map((i) => files.paths[i]),
    bytes: Float64Array.from(at, (i) => files.bytes[i]),
    dateMs: Float64Array.from(at, (i) => files.dateMs[i]),
  };
}

/** What deleting `removed` saves, each file by its own size and age. */
export function savingOfFiles(removed: CleanupFiles, kgPerKwh: number, now: number): Saving {
  let kg = 0;
  let bytes = 0;
  for (let i = 0; i < removed.paths.length; i++) {
    const b = removed.bytes[i];
    const ms = removed.dateMs[i];
    const days = ms === 0 ? null : Math.max(0, Math.floor((now - ms) / 86_400_000));
    const years = days === null ? undefined : Math.max(days / 365, 0.08);
    kg += fileDeletionCo2Kg(b / 1024 ** 3, kgPerKwh, years);
    bytes += b;
  }
  return { grams: kg * 1000, megabytes: bytes / MIB, count: removed.paths.length };
}

export interface ScanSummary {
  total_files: number;
  summary: {
    quick_wins: { total_size: number; total_co2: number; folder_count: number };
    personal: { total_size: number; total_co2: number; folder_count: number };
    system: { total_size: number; total_co2: number; folder_count: number };
  };
}

export function scanSummary(result: ScanResult): ScanSummary {
  return {
    total_files: result.total_files,
    summary: {
      quick_wins: { total_size: result.total_size_bytes, total_co2: result.co2_kg, folder_count: 1 },
      personal: { total_size: 0, total_co2: 0, folder_count: 0 },
      system: { total_size: 0, total_co2: 0, folder_count: 0 },
    },
  };
}

export const COLUMNS = [
  { key: "checkbox", header: "", width: 40, min: 40, resizable: true, sort: null },
  { key: "name", header: "Name", width: 260, min: 100, resizable: true, sort: "name" },
  { key: "folder", header: "Folder", width: 160, min: 80, resizable: true, sort: "folder" },
  { key: "size", header: "Size", width: 80, min: 70, resizable: true, sort: "size" },
  { key: "lastModified", header: "Last modified", width: 120, min: 90, resizable: true, sort: "date" },
  { key: "action", header: "Open", width: 50, min: 50, resizable: false, sort: null },
] as const satisfies ReadonlyArray<{
  key: string;
  header: string;
  width: number;
  min: number;
  resizable: boolean;
  sort: SortKey | null;
}>;

export type ColumnKey = (typeof COLUMNS)[number]["key"];
export type ColumnWidths = Widths<ColumnKey>;

export function defaultWidths(): ColumnWidths {
  return kitDefaultWidths(COLUMNS);
}

/** Stored widths, each kept only when it is a finite number within its column's limits. */
export function parseWidths(stored: string | null): ColumnWidths {
  return parseStoredWidths(stored, COLUMNS);
}
