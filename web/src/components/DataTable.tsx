// A table of rows on a glass background: sortable headers, one page of rows at a time with a pager,
// and columns resized by dragging a handle at the right edge of their header. The caller owns the
// sort, the page and the widths (so they can outlive the table); the table draws only the rows of
// the page shown, however many rows it is given.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { ArrowDown, ArrowUp, ArrowUpDown } from "lucide-react";
import { clampWidth, fitWidths, nextSort, pageWindow, sortMark, type SortState, type Widths } from "./dataTable";
import { SidewaysScroll, roomOf } from "./SidewaysScroll";
import { usePageOpensAtTop } from "../hooks/usePageOpensAtTop";

/** One column: its key, header, default and least width, whether it has a resize handle, and the sort key its header sets (null: not sortable). */
export interface TableColumn<Row, K extends string, S extends string> {
  key: K;
  header: string;
  width: number;
  min: number;
  resizable: boolean;
  /** Gives up width, down to its minimum, when the default widths are wider than the table's room. */
  shrinks?: boolean;
  sort: S | null;
  /** Alignment of the header and cells; left unless told. */
  align?: "left" | "right";
  /** The cell's content for a row. */
  cell: (row: Row) => ReactNode;
  /** The cell's tooltip for a row (full text of a cut value). */
  title?: (row: Row) => string;
}

/** The rows a table shows: an array, or a view over one (row positions into a larger list) with no copy. */
export interface RowList<Row> {
  readonly length: number;
  at(index: number): Row | undefined;
}

export interface DataTableProps<Row, K extends string, S extends string> {
  columns: ReadonlyArray<TableColumn<Row, K, S>>;
  /** Every row that passes the caller's filters, in the order shown (an array, or anything with a length and `at`); the table draws one page of them. */
  rows: RowList<Row>;
  rowKey: (row: Row) => string;
  sort: SortState<S>;
  /** Called with the sort a header click asks for (the table also goes to page 1). */
  onSort: (next: SortState<S>) => void;
  /** The page shown, from 1; a page past the end shows the last. */
  page: number;
  onPage: (page: number) => void;
  perPage: number;
  /** The word for the rows in the pager ("Showing 1-30 of 41 files"). */
  noun: string;
  widths: Widths<K>;
  /** Called with all widths when a resize drag ends. */
  onWidths: (widths: Widths<K>) => void;
  selected?: (row: Row) => boolean;
  onRowClick?: (row: Row) => void;
  /** `data-testid` of each row. */
  rowTestId?: string;
}

// Each cell keeps its own text direction, so a right-to-left mark in a file name cannot reorder its neighbours.
const CELL = "overflow-hidden text-ellipsis whitespace-nowrap border-b border-white/8 p-2 [unicode-bidi:isolate]";
export const PAGER_BUTTON =
  "cursor-pointer rounded-chip border border-white/25 bg-white/10 px-3 py-1.5 text-[13px] text-white disabled:cursor-default disabled:opacity-50";

export function DataTable<Row, K extends string, S extends string>({
  columns,
  rows,
  rowKey,
  sort,
  onSort,
  page,
  onPage,
  perPage,
  noun,
  widths,
  onWidths,
  selected,
  onRowClick,
  rowTestId,
}: DataTableProps<Row, K, S>) {
  const [live, setLive] = useState(widths);
  const liveRef = useRef(live);
  liveRef.current = live;
  const endDrag = useRef<(() => void) | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const columnsNow = useRef(columns);
  columnsNow.current = columns;

  // Default widths are fitted to the room the table has, again whenever that room changes (the page's
  // own scrollbar comes once the rows are in); widths the user has set are kept as they are.
  useLayoutEffect(() => {
    const fit = () => {
      const cols = columnsNow.current;
      const room = box.current ? roomOf(box.current) : 0;
      setLive(room > 0 && cols.every((c) => widths[c.key] === c.width) ? fitWidths(cols, widths, room) : widths);
    };
    fit();
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let room = roomOf(el);
    const observer = new ResizeObserver(() => {
      const now = roomOf(el);
      if (now === room) return;
      room = now;
      fit();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [widths]);
  // A drag still under way when the table goes removes its listeners and restores the page.
  useEffect(() => () => endDrag.current?.(), []);

  const startResize = (key: K, min: number, startX: number) => {
    const startWidth = liveRef.current[key];
    let latest = liveRef.current;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    const move = (e: MouseEvent) => {
      latest = { ...latest, [key]: clampWidth(startWidth, e.clientX - startX, min) };
      setLive(latest);
    };
    const restore = () => {
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
      endDrag.current = null;
    };
    const up = () => {
      restore();
      onWidths(latest);
    };
    endDrag.current = restore;
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  const win = pageWindow(rows.length, page, perPage);
  usePageOpensAtTop(box, win.page);
  const shown: Row[] = [];
  for (let i = win.start; i < win.end; i++) shown.push(rows.at(i) as Row);
  const tableWidth = columns.reduce((s, c) => s + live[c.key], 0);
  const alignClass = (c: TableColumn<Row, K, S>) => (c.align === "right" ? "text-right" : "text-left");

  return (
    <>
      <SidewaysScroll boxRef={box}>
        <table className="table-fixed border-collapse text-[13px]" style={{ width: tableWidth }}>
          <colgroup>
            {columns.map((c) => (
              <col key={c.key} style={{ width: live[c.key] }} />
            ))}
          </colgroup>
          <thead>
            <tr>
              {columns.map((c) => {
                const mark = sortMark(sort, c.sort);
                const Arrow = mark === "none" ? ArrowUpDown : mark === "asc" ? ArrowUp : ArrowDown;
                const sortKey = c.sort;
                return (
                  <th key={c.key} data-column={c.key} className={`${CELL} relative font-semibold ${alignClass(c)}`}>
                    {sortKey !== null ? (
                      <span
                        role="button"
                        className="inline-flex cursor-pointer items-center gap-1"
                        onClick={() => {
                          onSort(nextSort(sort, sortKey));
                          onPage(1);
                        }}
                      >
                        {c.header}
                        <Arrow size={12} className={mark === "none" ? "opacity-40" : undefined} data-sort={mark} />
                      </span>
                    ) : (
                      c.header
                    )}
                    {c.resizable && (
                      <span
                        data-testid={`resize-${c.key}`}
                        onMouseDown={(e) => {
                          e.preventDefault();
                          startResize(c.key, c.min, e.clientX);
                        }}
                        className="absolute top-0 right-0 bottom-0 w-1.5 cursor-col-resize hover:bg-brand-green"
                      />
                    )}
                  </th>
                );
              })}
            </tr>
          </thead>
          <tbody>
            {shown.map((row, i) => {
              const on = selected?.(row) ?? false;
              return (
                <tr
                  key={`${rowKey(row)}-${win.start + i}`}
                  data-testid={rowTestId}
                  onClick={onRowClick && (() => onRowClick(row))}
                  className={`${onRowClick ? "cursor-pointer" : ""} ${on ? "bg-brand-green/18" : "hover:bg-white/6"}`}
                >
                  {columns.map((c) => (
                    <td key={c.key} className={`${CELL} ${alignClass(c)}`} title={c.title?.(row)}>
                      {c.cell(row)}
                    </td>
                  ))}
                </tr>
              );
            })}
          </tbody>
        </table>
      </SidewaysScroll>
      {win.pages > 1 && (
        <div className="mt-3 flex items-center gap-2.5 text-[13px]" data-testid="pager">
          <span>
            Showing {win.start + 1}-{win.end} of {rows.length} {noun}
          </span>
          <button type="button" className={PAGER_BUTTON} disabled={win.page === 1} onClick={() => onPage(win.page - 1)}>
            Previous
          </button>
          <span>
            Page {win.page} of {win.pages}
          </span>
          <button type="button" className={PAGER_BUTTON} disabled={win.page === win.pages} onClick={() => onPage(win.page + 1)}>
            Next
          </button>
        </div>
      )}
    </>
  );
}
