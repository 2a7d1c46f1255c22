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

export interface CleaningFileRow {
  name: string;
  path: string;
  size: string;
  date: string;
  lastModified: number | null;
  selected: boolean;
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
  "Junk (Recycle Bin)": "Files in your Recycle Bin",
  "Temp Files": "Temporary system and app files",
  Documents: "Files in your Documents folder",
  Music: "Files in your Music folder",
  Videos: "Files in your Videos folder",
  "System & AppData": "System and application data files",
};

const KNOWN_FILE_NOTES: ReadonlyArray<{ test: (name: string) => boolean; note: string }> = [
  {
    test: (n) => n.toLowerCase() === "desktop.ini",
    note: "Windows folder settings file. Safe to delete, Windows recreates it if needed.",
  },
  {
    test: (n) => n.startsWith("~$"),
    note: "Orphaned Office temp file. Created when a file is opened, should auto-delete on close. Safe to delete.",
  },
  { test: (n) => n.toLowerCase() === "thumbs.db", note: "Windows thumbnail cache. Safe to delete, Windows rebuilds it automatically." },
  { test: (n) => n.toLowerCase() === ".ds_store", note: "macOS folder metadata file. Not needed on Windows. Safe to delete." },
  { test: (n) => n.toLowerCase() === "ehthumbs.db", note: "Windows Media Center thumbnail cache. Safe to delete." },
];

export function knownFileNote(name: string): string | null {
  return KNOWN_FILE_NOTES.find((k) => k.test(name))?.note ?? null;
}

const CLEANING_TIPS: Readonly<Record<string, readonly string[]>> = {
  downloads: [
    "Installers (.exe, .msi) can be deleted safely after the app is installed.",
    "Files with a ~$ prefix are orphaned Office temp files, safe to delete.",
    "Anything untouched for 1+ year is a good cleanup candidate.",
    "ZIP and RAR archives are safe to delete once you have extracted the contents.",
    "desktop.ini files are Windows folder settings, safe to delete, Windows recreates them if needed.",
    "Files starting with ~$ are orphaned Office temp files left over from a crash or improper close, safe to delete.",
    "thumbs.db files are Windows thumbnail caches, safe to delete, they rebuild automatically.",
    "Hidden files (starting with . or with hidden attribute) are often system metadata with no user value.",
  ],
  "recycle-bin": [
    "Files in the Recycle Bin still take up disk space until permanently deleted.",
    "Emptying the Recycle Bin is always safe, files here are already marked for deletion.",
  ],
  "temp files": [
    "Temporary files are created by apps during normal operation and are safe to remove.",
    "Clearing temp files regularly can improve system responsiveness.",
    "Apps recreate temp files as needed, deleting them causes no data loss.",
  ],
  desktop: [
    "Shortcuts (.lnk files) on the desktop are safe to delete, they don't remove the actual app.",
    "A cluttered desktop can slow down Windows rendering slightly.",
  ],
  default: [
    "Select files by age using the filter pills below to quickly find old forgotten files.",
    "Files you have not opened in over a year are usually safe candidates for removal.",
  ],
};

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
  const days = ageDays(date, now);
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
    selected: false,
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
export function totalsOf(cards: readonly CleaningCategory[]): Totals {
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

export function visibleRows(rows: readonly CleaningFileRow[], q: RowQuery): CleaningFileRow[] {
  const needle = q.search.toLowerCase();
  let out = rows.filter(
    (r) => !needle || r.name.toLowerCase().includes(needle) || r.path.toLowerCase().includes(needle),
  );
  if (q.size !== "all") out = out.filter((r) => sizeMatches(q.size, parseSizeText(r.size)));
  if (q.age !== "all") out = out.filter((r) => ageBucket(r.date, q.now) === q.age);
  const compare: (a: CleaningFileRow, b: CleaningFileRow) => number =
    q.sortKey === "name"
      ? (a, b) => a.name.localeCompare(b.name)
      : q.sortKey === "folder"
        ? (a, b) => parentFolder(a.path).localeCompare(parentFolder(b.path))
        : q.sortKey === "size"
          ? (a, b) => parseSizeText(a.size) - parseSizeText(b.size)
          : (a, b) => (dateMs(a.date) ?? 0) - (dateMs(b.date) ?? 0);
  out = [...out].sort(compare);
  if (q.sortDir === "desc") out.reverse();
  return out;
}

export function ageCounts(rows: readonly CleaningFileRow[], now: number): Record<AgeBucket, number> {
  const counts: Record<AgeBucket, number> = { "last-month": 0, "1-3-months": 0, "3-12-months": 0, "1-year-plus": 0 };
  for (const r of rows) counts[ageBucket(r.date, now)] += 1;
  return counts;
}

/** Paths split into at most ten calls, in order. */
export function batchesOf(paths: readonly string[]): string[][] {
  const size = Math.max(1, Math.ceil(paths.length / MAX_BATCHES));
  const out: string[][] = [];
  for (let i = 0; i < paths.length; i += size) out.push(paths.slice(i, i + size));
  return out;
}

export function rowFailed(row: CleaningFileRow, failures: readonly string[]): boolean {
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
  let kg = 0;
  let bytes = 0;
  for (const r of removed) {
    const b = parseSizeText(r.size);
    const days = ageDays(r.date, now);
    const years = days === null ? undefined : Math.max(days / 365, 0.08);
    kg += fileDeletionCo2Kg(b / 1024 ** 3, kgPerKwh, years);
    bytes += b;
  }
  return { grams: kg * 1000, megabytes: bytes / MIB, count: removed.length };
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
