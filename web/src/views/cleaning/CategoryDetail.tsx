// One category's files: search, size and age filters, sort, pages, resizable columns, and the
// selection that "Clean Selected Files" puts up for confirmation.

import { useEffect, useRef, useState, type Dispatch, type ReactNode, type SetStateAction } from "react";
import { FolderOpen } from "lucide-react";
import { invoke } from "../../bridge/commands";
import { DataTable, type TableColumn } from "../../components/DataTable";
import { HoverTip } from "../../components/InfoTip";
import {
  AGE_LABELS,
  COLUMNS,
  FILES_PER_PAGE,
  SIZE_OPTIONS,
  ageBucket,
  ageCounts,
  formatFileDate,
  knownFileNote,
  parentFolder,
  tipsForCategory,
  visibleRows,
  type AgeFilter,
  type CleaningCategory,
  type CleaningFileRow,
  type ColumnKey,
  type ColumnWidths,
  type SizeFilter,
  type SortDir,
  type SortKey,
} from "./model";

export interface DetailQuery {
  search: string;
  size: SizeFilter;
  age: AgeFilter;
  sortKey: SortKey;
  sortDir: SortDir;
}

/** The detail screen's buttons: size and text; then a glass or a filled look, and a shape. */
const BUTTON_BASE = "cursor-pointer px-3 py-1.5 text-[13px] text-white";
const GLASS_LOOK = "border border-white/25 bg-white/10";
const BUTTON = `${BUTTON_BASE} ${GLASS_LOOK} rounded-chip`;

function NameCell({ name }: { name: string }) {
  const note = knownFileNote(name);
  return (
    <span className="block overflow-hidden text-ellipsis">
      {note ? (
        <HoverTip text={note} width={260}>
          <span title={name} className="underline decoration-dotted">
            {name}
          </span>
        </HoverTip>
      ) : (
        <span title={name}>{name}</span>
      )}
    </span>
  );
}

export function CategoryDetail({
  card,
  rows,
  setRows,
  query,
  setQuery,
  page,
  setPage,
  widths,
  onWidths,
  onBack,
  onClean,
}: {
  card: CleaningCategory;
  rows: CleaningFileRow[];
  setRows: Dispatch<SetStateAction<CleaningFileRow[]>>;
  query: DetailQuery;
  setQuery: Dispatch<SetStateAction<DetailQuery>>;
  page: number;
  setPage: (p: number) => void;
  widths: ColumnWidths;
  onWidths: (w: ColumnWidths) => void;
  onBack: () => void;
  onClean: () => void;
}) {
  const [tipsOpen, setTipsOpen] = useState(false);
  const [sizeOpen, setSizeOpen] = useState(false);
  const sizeMenu = useRef<HTMLDivElement>(null);
  const now = Date.now();

  // The size list closes on a press anywhere outside it.
  useEffect(() => {
    if (!sizeOpen) return;
    const onDown = (e: MouseEvent) => {
      if (sizeMenu.current && !sizeMenu.current.contains(e.target as Node)) setSizeOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [sizeOpen]);

  const visible = visibleRows(rows, { ...query, now });
  const selectedCount = rows.filter((r) => r.selected).length;
  const counts = ageCounts(rows, now);

  const toggleRow = (row: CleaningFileRow) =>
    setRows((cur) => cur.map((r) => (r === row ? { ...r, selected: !r.selected } : r)));
  const selectAll = (on: boolean) => setRows((cur) => cur.map((r) => ({ ...r, selected: on })));
  const chooseAge = (age: AgeFilter) => {
    setQuery((q) => ({ ...q, age }));
    setPage(1);
    if (age !== "all") setRows((cur) => cur.map((r) => ({ ...r, selected: ageBucket(r.date, now) === age })));
  };

  const columns: ReadonlyArray<TableColumn<CleaningFileRow, ColumnKey, SortKey>> = COLUMNS.map((c) => ({
    ...c,
    align: c.key === "size" || c.key === "lastModified" ? "right" : "left",
    cell: CELLS[c.key](toggleRow),
    title: c.key === "folder" ? (r: CleaningFileRow) => parentFolder(r.path) : undefined,
  }));
  const sizeLabel = SIZE_OPTIONS.find(([k]) => k === query.size)?.[1] ?? "All Sizes";

  return (
    <div className="text-white">
      <button type="button" className={`${BUTTON} mb-3.5`} onClick={onBack}>
        ← Back to Categories
      </button>
      <div className="mb-3 flex items-center gap-2.5">
        <FolderOpen size={22} />
        <div className="flex-1">
          <h2 className="m-0 text-[20px]">{card.category}</h2>
          <div className="text-[13px] text-white/70">{card.description}</div>
        </div>
        <button type="button" className={BUTTON} onClick={() => setTipsOpen((o) => !o)}>
          💡 Tips
        </button>
      </div>
      {tipsOpen && (
        <div data-testid="tips-panel" className="relative mb-3 rounded-panel bg-white/8 py-3 pr-9 pl-3.5 text-[13px]">
          <button
            type="button"
            aria-label="Close tips"
            onClick={() => setTipsOpen(false)}
            className="absolute top-1.5 right-2 cursor-pointer border-none bg-transparent text-[18px] text-white"
          >
            ×
          </button>
          {tipsForCategory(card.category).map((t) => (
            <div key={t}>• {t}</div>
          ))}
        </div>
      )}
      <div className="mb-3 flex flex-wrap items-center gap-2">
        <button type="button" className={BUTTON} onClick={() => selectAll(true)}>
          Select All
        </button>
        <button type="button" className={BUTTON} onClick={() => selectAll(false)}>
          Deselect All
        </button>
        <span className="text-[13px]" data-testid="selected-count">
          {selectedCount} of {rows.length} files selected
        </span>
        {selectedCount > 0 && (
          <button type="button" className={`${BUTTON_BASE} rounded-chip border-none bg-brand-green font-semibold`} onClick={onClean}>
            Clean Selected Files
          </button>
        )}
      </div>
      <div className="mb-2.5 flex gap-2">
        <input
          type="text"
          placeholder="🔍 Search files..."
          value={query.search}
          onChange={(e) => {
            const search = e.target.value;
            setQuery((q) => ({ ...q, search }));
            setPage(1);
          }}
          className="flex-1 rounded-chip border border-white/20 bg-white/8 px-2.5 py-2 text-white"
        />
        <div ref={sizeMenu} className="relative">
          <button type="button" className={BUTTON} aria-haspopup="listbox" onClick={() => setSizeOpen((o) => !o)}>
            {sizeLabel} ▾
          </button>
          {sizeOpen && (
            <div role="listbox" className="absolute top-[110%] right-0 z-20 min-w-[140px] rounded-chip bg-dialog p-1">
              {SIZE_OPTIONS.map(([key, label]) => (
                <div
                  key={key}
                  role="option"
                  aria-selected={query.size === key}
                  onClick={() => {
                    setQuery((q) => ({ ...q, size: key }));
                    setPage(1);
                    setSizeOpen(false);
                  }}
                  className="cursor-pointer rounded-[6px] px-2.5 py-1.5 text-[13px]"
                >
                  {label}
                </div>
              ))}
            </div>
          )}
        </div>
      </div>
      {AGE_LABELS.some(([k]) => counts[k] > 0) && (
        <div className="mb-2 flex flex-wrap gap-3 text-[12px] text-white/70" data-testid="age-line">
          {AGE_LABELS.filter(([k]) => counts[k] > 0).map(([k, label]) => (
            <span key={k} className="cursor-pointer" onClick={() => chooseAge(k)}>
              {counts[k]} files · {label}
            </span>
          ))}
        </div>
      )}
      <div className="mb-3 flex flex-wrap gap-1.5">
        {([["all", "All", rows.length]] as [AgeFilter, string, number][])
          .concat(AGE_LABELS.map(([k, label]) => [k, label, counts[k]]))
          .map(([k, label, n]) => (
            <button
              key={k}
              type="button"
              onClick={() => chooseAge(k)}
              aria-pressed={query.age === k}
              className={`${BUTTON_BASE} rounded-full ${query.age === k ? "border border-brand-blue bg-brand-blue" : GLASS_LOOK}`}
            >
              {label} ({n})
            </button>
          ))}
      </div>
      <DataTable
        columns={columns}
        rows={visible}
        rowKey={(r) => r.path}
        sort={{ key: query.sortKey, dir: query.sortDir }}
        onSort={(next) => setQuery((q) => ({ ...q, sortKey: next.key, sortDir: next.dir }))}
        page={page}
        onPage={setPage}
        perPage={FILES_PER_PAGE}
        noun="files"
        widths={widths}
        onWidths={onWidths}
        selected={(r) => r.selected}
        onRowClick={toggleRow}
        rowTestId="file-row"
      />
    </div>
  );
}

/** Each column's cell, given the row toggle. */
const CELLS: Record<ColumnKey, (toggle: (row: CleaningFileRow) => void) => (row: CleaningFileRow) => ReactNode> = {
  checkbox: (toggle) => (r) => (
    <input
      type="checkbox"
      aria-label={`Select ${r.name}`}
      checked={r.selected}
      onChange={() => toggle(r)}
      onClick={(e) => e.stopPropagation()}
    />
  ),
  name: () => (r) => <NameCell name={r.name} />,
  folder: () => (r) => parentFolder(r.path),
  size: () => (r) => r.size,
  lastModified: () => (r) => formatFileDate(r.lastModified),
  action: () => (r) => (
    <button
      type="button"
      title="Open file location"
      aria-label="Open file location"
      onClick={(e) => {
        e.stopPropagation();
        invoke("open_file_location", { path: r.path }).catch(() => undefined);
      }}
      className="cursor-pointer border-none bg-transparent p-0 text-white"
    >
      <FolderOpen size={14} />
    </button>
  ),
};
