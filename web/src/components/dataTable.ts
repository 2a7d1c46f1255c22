// What the data table computes without drawing: the sort a header click asks for, the page window
// over the visible rows, and column widths clamped to their limits (while dragging and when stored).

export type SortDir = "asc" | "desc";

/** The column a table is sorted by and the direction. */
export interface SortState<S extends string> {
  key: S;
  dir: SortDir;
}

/** The sort after a click on the header of `key`: that column ascending, or the other direction when it already sorts by it. */
export function nextSort<S extends string>(current: SortState<S>, key: S): SortState<S> {
  if (current.key !== key) return { key, dir: "asc" };
  return { key, dir: current.dir === "asc" ? "desc" : "asc" };
}

/** The arrow a header shows: its direction on the sorted column, "none" on the others. */
export function sortMark<S extends string>(current: SortState<S>, key: S | null): SortDir | "none" {
  return key !== null && current.key === key ? current.dir : "none";
}

/** One page of `total` rows: the page shown (clamped to 1..pages), the page count, and rows start..end (end exclusive). */
export interface PageWindow {
  page: number;
  pages: number;
  start: number;
  end: number;
}

/** The window of page `page` (from 1) over `total` rows at `perPage` a page; there is always at least one page. */
export function pageWindow(total: number, page: number, perPage: number): PageWindow {
  const per = Math.max(1, Math.floor(perPage));
  const pages = Math.max(1, Math.ceil(Math.max(0, total) / per));
  const wanted = Number.isFinite(page) ? Math.floor(page) : 1;
  const current = Math.min(Math.max(1, wanted), pages);
  const start = (current - 1) * per;
  return { page: current, pages, start, end: Math.min(start + per, Math.max(0, total)) };
}

/** Widest a column can be made, by dragging or by a stored width. */
export const MAX_COLUMN_WIDTH = 2000;

/** The width for a drag that started at `start` px and has moved `delta` px: within [min, MAX_COLUMN_WIDTH]. */
export function clampWidth(start: number, delta: number, min: number): number {
  const w = start + delta;
  if (!Number.isFinite(w)) return min;
  return Math.min(MAX_COLUMN_WIDTH, Math.max(min, w));
}

/** The widths of a column set as a record from column key to pixels. */
export type Widths<K extends string> = Record<K, number>;

/**
 * Widths that fit in `room` px when `widths` together are wider: the columns marked `shrinks` give up
 * the excess in proportion to what they have above their minimum (never going below it); the other
 * columns keep theirs. Widths that already fit come back unchanged.
 */
export function fitWidths<K extends string>(
  columns: ReadonlyArray<{ key: K; min: number; shrinks?: boolean }>,
  widths: Widths<K>,
  room: number,
): Widths<K> {
  const excess = columns.reduce((s, c) => s + widths[c.key], 0) - room;
  const spare = (c: { key: K; min: number }) => Math.max(0, widths[c.key] - c.min);
  const give = columns.filter((c) => c.shrinks).reduce((s, c) => s + spare(c), 0);
  if (!(excess > 0) || give <= 0) return widths;
  const share = Math.min(1, excess / give);
  const fitted = { ...widths };
  for (const c of columns) if (c.shrinks) fitted[c.key] = Math.floor(widths[c.key] - spare(c) * share);
  return fitted;
}

/** The columns' default widths. */
export function defaultWidths<K extends string>(columns: ReadonlyArray<{ key: K; width: number }>): Widths<K> {
  return Object.fromEntries(columns.map((c) => [c.key, c.width])) as Widths<K>;
}

/** Stored widths (JSON text), each kept only when it is a finite number from its column's minimum to MAX_COLUMN_WIDTH; defaults otherwise. */
export function parseWidths<K extends string>(
  stored: string | null,
  columns: ReadonlyArray<{ key: K; width: number; min: number }>,
): Widths<K> {
  const widths = defaultWidths(columns);
  if (!stored) return widths;
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return widths;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return widths;
  for (const c of columns) {
    const v = (parsed as Record<string, unknown>)[c.key];
    if (typeof v === "number" && Number.isFinite(v) && v >= c.min && v <= MAX_COLUMN_WIDTH) widths[c.key] = v;
  }
  return widths;
}
