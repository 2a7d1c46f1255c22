// What the Apps view computes without drawing: the lifetime estimate of each application, the search
// filter, the sort (idle applications last by live use), the totals and the top energy users, the
// number formats, the pages and the pager's buttons.

import type { InstalledApp } from "../../bridge/commands";
import { fileDeletionCo2Kg, fileStorageKwh } from "../../carbon/model";

export const APPS_PAGE_SIZE = 30;
export const LIVE_WINDOW_NOTE = "Average over the last 60 seconds (or however long the page has been open, up to 60s).";
/** How often the list is loaded while the view is shown. */
export const POLL_MS = 10_000;
/** The refresh series after an uninstall: a load every 3 s, five of them. */
export const SERIES_MS = 3_000;
export const SERIES_LOADS = 5;
export const NAME_WIDTH = 280;
export const PUBLISHER_WIDTH = 196;
export const MIN_COLUMN = 100;
export const MAX_COLUMN = 500;

export type SortKey = "name" | "size" | "energy" | "emissions" | "lifetime_energy" | "lifetime_co2" | "date";

export interface SortState {
  key: SortKey;
  ascending: boolean;
}

export const INITIAL_SORT: SortState = { key: "energy", ascending: false };

export interface Lifetime {
  /** kWh */
  energy: number;
  /** kg CO2 */
  co2: number;
}

/** Lifetime energy and CO2 of each application by name (a later one of the same name stands for both). */
export function lifetimeMap(apps: readonly InstalledApp[], gridG: number): Map<string, Lifetime> {
  const map = new Map<string, Lifetime>();
  for (const a of apps) {
    const sizeGb = a.size_kb / 1_048_576;
    map.set(a.name, { energy: fileStorageKwh(sizeGb), co2: fileDeletionCo2Kg(sizeGb, gridG / 1000) });
  }
  return map;
}

/** Positions in `apps` of the applications whose name or publisher holds the search text (case ignored); blanks alone filter nothing. */
export function filterPositions(apps: readonly InstalledApp[], search: string): number[] {
  if (search.trim() === "") return apps.map((_, i) => i);
  const needle = search.toLowerCase();
  const out: number[] = [];
  apps.forEach((a, i) => {
    if (a.name.toLowerCase().includes(needle) || a.publisher.toLowerCase().includes(needle)) out.push(i);
  });
  return out;
}

export const isIdle = (a: InstalledApp) => !(a.window_cpu_seconds > 0);

const collator = new Intl.Collator(undefined, { sensitivity: "base" });
/** Locale order ignoring case and accents. */
export const compareText = (a: string, b: string) => collator.compare(a, b);

/** `positions` (into `apps`) in the order of the sort. By live use ("energy", "emissions") idle applications always come last, by name. */
export function sortPositions(apps: readonly InstalledApp[], positions: readonly number[], sort: SortState, lifetime: Map<string, Lifetime>): number[] {
  const dir = sort.ascending ? 1 : -1;
  const live = sort.key === "energy" || sort.key === "emissions";
  const value = (a: InstalledApp): number => {
    switch (sort.key) {
      case "size":
        return a.size_kb;
      case "lifetime_energy":
        return lifetime.get(a.name)?.energy ?? 0;
      case "lifetime_co2":
        return lifetime.get(a.name)?.co2 ?? 0;
      default:
        return a.window_cpu_seconds;
    }
  };
  return [...positions].sort((i, j) => {
    const a = apps[i], b = apps[j];
    if (live) {
      const ia = isIdle(a), ib = isIdle(b);
      if (ia !== ib) return ia ? 1 : -1;
      if (ia) return compareText(a.name, b.name);
    }
    if (sort.key === "name") return dir * compareText(a.name, b.name);
    if (sort.key === "date") return dir * compareText(a.install_date, b.install_date);
    return dir * (value(a) - value(b));
  });
}

/** Whether the sort reads the lifetime figures. */
export const sortsByLifetime = (sort: SortState) => sort.key === "lifetime_energy" || sort.key === "lifetime_co2";

// A load answers every application again, and most of what the search, the sort and the lifetime
// figures read is what the previous load answered. The list is therefore kept once more for each of
// them, as it stood when the fields that part reads last changed: what is computed from a part is
// computed again only when that part is replaced.

/** What the search and the text sorts read. Positions are only comparable while the same application stands at each. */
const LISTED = ["name", "publisher", "install_date", "install_location"] as const;
/** What the lifetime figures and the size sorts read. */
const SIZED = ["name", "install_location", "size_kb"] as const;
/** What the live sorts read. */
const LIVE = ["name", "install_location", "window_cpu_seconds"] as const;

export interface AppList {
  /** The last answer of the load. */
  apps: InstalledApp[];
  /** The list as it stood when its names, publishers or install dates last changed. */
  listed: InstalledApp[];
  /** ... when its sizes last changed. */
  sized: InstalledApp[];
  /** ... when the CPU any application used in the window last changed. */
  live: InstalledApp[];
}

export const EMPTY_LIST: AppList = { apps: [], listed: [], sized: [], live: [] };

/** Whether `a` and `b` hold, position by position, applications that agree on every one of `fields`. */
export function sameAt(a: readonly InstalledApp[], b: readonly InstalledApp[], fields: readonly (keyof InstalledApp)[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i] || fields.every((f) => Object.is(x[f], b[i][f])));
}

/** The kept list after a load answered `apps`: each part replaced only when a field it reads changed. */
export function nextList(prev: AppList, apps: InstalledApp[]): AppList {
  if (apps === prev.apps) return prev;
  return {
    apps,
    listed: sameAt(prev.listed, apps, LISTED) ? prev.listed : apps,
    sized: sameAt(prev.sized, apps, SIZED) ? prev.sized : apps,
    live: sameAt(prev.live, apps, LIVE) ? prev.live : apps,
  };
}

/** The part of the kept list that `sort` reads. */
export function sortBasis(list: AppList, sort: SortState): InstalledApp[] {
  switch (sort.key) {
    case "energy":
    case "emissions":
      return list.live;
    case "size":
    case "lifetime_energy":
    case "lifetime_co2":
      return list.sized;
    default:
      return list.listed;
  }
}

/** The sort after a click on a header: the same key turns round; another starts ascending for the name, descending otherwise. */
export function nextSort(current: SortState, key: SortKey): SortState {
  if (current.key === key) return { key, ascending: !current.ascending };
  return { key, ascending: key === "name" };
}

/** A header's label with the direction mark when it is the active sort. */
export function headerLabel(label: string, sort: SortState, key: SortKey): string {
  if (sort.key !== key) return label;
  return `${label} ${sort.ascending ? "▲" : "▼"}`;
}

export interface TopApp {
  name: string;
  mw: number;
}

export interface Totals {
  count: number;
  sizeKb: number;
  co2Kg: number;
  /** The longest history window of any application, in seconds. */
  windowSeconds: number;
  /** The window rounded to whole seconds. */
  windowRounded: number;
  top: TopApp[];
}

/** Totals and the five applications that used the most CPU in the window, over every application. */
export function totalsOf(apps: readonly InstalledApp[], lifetime: Map<string, Lifetime>): Totals {
  let sizeKb = 0, co2Kg = 0, w = 0;
  for (const a of apps) {
    sizeKb += a.size_kb;
    co2Kg += lifetime.get(a.name)?.co2 ?? 0;
    if (a.window_size_seconds > w) w = a.window_size_seconds;
  }
  const top = apps
    .filter((a) => a.window_cpu_seconds > 0)
    .sort((a, b) => b.window_cpu_seconds - a.window_cpu_seconds)
    .slice(0, 5)
    .map((a) => ({ name: a.name, mw: a.window_avg_mw ?? 0 }));
  return { count: apps.length, sizeKb, co2Kg, windowSeconds: w, windowRounded: Math.round(w), top };
}

export function topSubtitle(w: number, h: number): string {
  if (w >= 60) return "Apps that used the most CPU in the last minute";
  if (w >= 30) return `Apps that used the most CPU in the last ${h}s`;
  return `Apps that used the most CPU since you opened this page (${h}s of data)`;
}

export function emptyTopText(w: number, h: number): string {
  return w <= 0
    ? "Building usage history... data appears within 5 seconds."
    : `No apps have used measurable CPU in the last ${h} ${h === 1 ? "second" : "seconds"}.`;
}

/** Whether a row has a live figure: CPU used in the window and an average above 0. */
export const isLive = (a: InstalledApp) => a.window_cpu_seconds > 0 && typeof a.window_avg_mw === "number" && a.window_avg_mw > 0;

/** Grams of CO2 per hour of a draw in mW at a grid intensity in g/kWh. */
export const liveGramsPerHour = (mw: number, gPerKwh: number) => (mw / 1_000_000) * gPerKwh;

export function formatLiveMilliwatts(x: number | null | undefined, locale?: string): string {
  if (x === null || x === undefined || !(x > 0)) return "-";
  if (x < 10) return x.toFixed(1);
  return Math.round(x).toLocaleString(locale);
}

export function formatLiveGramsPerHour(x: number | null | undefined): string {
  if (x === null || x === undefined || !(x > 0)) return "-";
  return x < 1 ? x.toFixed(3) : x.toFixed(1);
}

export function formatAppSize(kib: number): string {
  if (!(kib > 0)) return "Unknown";
  if (kib < 1024) return `${kib} KB`;
  if (kib < 1024 * 1024) return `${(kib / 1024).toFixed(1)} MB`;
  return `${(kib / 1_048_576).toFixed(2)} GB`;
}

export function formatLifetimeEnergy(kwh: number): string {
  if (!(kwh > 0)) return "0 mWh";
  const t = kwh * 1_000_000;
  if (t >= 10) return `${Math.round(t)} mWh`;
  if (t >= 1) return `${t.toFixed(1)} mWh`;
  return `${t.toFixed(2)} mWh`;
}

export function formatLifetimeCo2(kg: number): string {
  if (!(kg > 0)) return "0 gCO2";
  if (kg < 1) return `${Math.round(kg * 1000)} gCO2`;
  return `${kg.toFixed(2)} kgCO2`;
}

export const formatInstallDate = (d: string) => (d === "" ? "Not available" : d);

/** The number of pages of `count` rows (at least one). */
export const pageCount = (count: number) => Math.max(1, Math.ceil(count / APPS_PAGE_SIZE));

/** The page shown for a wanted page (a shorter list shows its last page). */
export const shownPage = (page: number, pages: number) => Math.min(page, pages - 1);

/** The line above the table. */
export function showingLine(page: number, filtered: number, total: number): string {
  if (filtered === 0) return `Showing 0 of ${total} apps`;
  const first = page * APPS_PAGE_SIZE + 1;
  const last = Math.min(filtered, (page + 1) * APPS_PAGE_SIZE);
  return `Showing ${first}-${last} of ${filtered} apps`;
}

/** The pager's page buttons (pages from 0) with "..." between numbers that are not adjacent. */
export function pageButtons(shown: number, pages: number): Array<number | "..."> {
  if (pages <= 7) return Array.from({ length: pages }, (_, i) => i);
  const set = new Set<number>([0, pages - 1, shown]);
  if (shown - 1 >= 0) set.add(shown - 1);
  if (shown + 1 < pages) set.add(shown + 1);
  if (shown <= 2) {
    set.add(1);
    set.add(2);
  }
  if (shown >= pages - 3) {
    set.add(pages - 2);
    set.add(pages - 3);
  }
  const sorted = [...set].sort((a, b) => a - b);
  const out: Array<number | "..."> = [];
  sorted.forEach((p, i) => {
    if (i > 0 && p !== sorted[i - 1] + 1) out.push("...");
    out.push(p);
  });
  return out;
}

/** A resized column's width: its width at the press plus the movement, kept within 100 to 500 px. */
export function resizedWidth(start: number, delta: number): number {
  const w = start + delta;
  if (!Number.isFinite(w)) return start;
  return Math.min(MAX_COLUMN, Math.max(MIN_COLUMN, w));
}

export type ActionKind = { kind: "system" } | { kind: "runtime" } | { kind: "uninstall"; enabled: boolean };

/** What the action cell offers for an application. */
export function actionOf(a: InstalledApp): ActionKind {
  if (a.app_kind === "system_app") return { kind: "system" };
  if (a.app_kind === "runtime") return { kind: "runtime" };
  return { kind: "uninstall", enabled: a.uninstall_string !== "" };
}

/** React keys of rows that stay with their application when the order changes; a repeated application counts its repeats. */
export function rowKeys(rows: readonly InstalledApp[]): string[] {
  const seen = new Map<string, number>();
  return rows.map((a) => {
    const id = `${a.install_location}\n${a.name}`;
    const n = seen.get(id) ?? 0;
    seen.set(id, n + 1);
    return n === 0 ? id : `${id}\n${n}`;
  });
}
