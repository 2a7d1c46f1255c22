// One category's files: search, size and age filters, sort, pages, resizable columns, and the
// selection that "Clean Selected Files" puts up for confirmation.

import { useEffect, useState, type Dispatch, type ReactNode, type SetStateAction } from "react";
import { ArrowLeft, ChevronDown, FolderOpen } from "lucide-react";
import { Popover } from "radix-ui";
import { invoke } from "../../bridge/commands";
import { DataTable, type TableColumn } from "../../components/DataTable";
import { HoverTip } from "../../components/InfoTip";
import { Checkbox } from "../../components/Checkbox";
import {
  AGE_LABELS,
  COLUMNS,
  FILES_PER_PAGE,
  SIZE_OPTIONS,
  formatFileDate,
  allOrNone,
  isSelected,
  selectedCount,
  selectionOf,
  toggledPath,
  knownFileNote,
  parentFolder,
  categoryLabel,
  tipsForCategory,
  type AgeBucket,
  type AgeFilter,
  type CleaningCard,
  type CleaningFileRow,
  type ColumnKey,
  type ColumnWidths,
  type Selection,
  type SizeFilter,
  type SortDir,
  type SortKey,
} from "./model";
import type { ListFigures, PageAnswer } from "./scanRows";
import type { ScanStore } from "./scanStore";

/** The open category's list as the rows' store last reported it; `version` counts its changes. */
export interface OpenList extends ListFigures {
  id: string;
  version: number;
}

const NO_COUNTS: Record<AgeBucket, number> = { "last-month": 0, "1-3-months": 0, "3-12-months": 0, "1-year-plus": 0 };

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
  list,
  rows,
  selection,
  setSelection,
  query,
  setQuery,
  page,
  setPage,
  widths,
  onWidths,
  onBack,
  onClean,
}: {
  card: CleaningCard;
  /** The open list's figures; null until the rows' store has opened it. */
  list: OpenList | null;
  rows: ScanStore | null;
  selection: Selection;
  setSelection: Dispatch<SetStateAction<Selection>>;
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

  const total = list?.total ?? 0;
  const counts = list?.counts ?? NO_COUNTS;
  const { search, size, age, sortKey, sortDir } = query;
  // The store sorts, searches and filters; the page asks it for the one page it draws, and keeps
  // showing the answer before until the next one comes.
  const [answer, setAnswer] = useState<(PageAnswer & { asked: string }) | null>(null);
  // The question the table shows the answer to; until that answer is in, the list is marked busy.
  const asked = list ? JSON.stringify([list.id, list.version, search, size, age, sortKey, sortDir, page]) : "";
  useEffect(() => {
    if (!list || !rows) return;
    let current = true;
    rows.page({ search, size, age, sortKey, sortDir }, page).then(
      (a) => current && setAnswer({ ...a, asked }),
      (e) => current && console.error("[Clean] Could not read the list:", e),
    );
    return () => {
      current = false;
    };
  }, [rows, list, asked, search, size, age, sortKey, sortDir, page]);
  const [selecting, setSelecting] = useState(0);
  const busy = !list || answer?.asked !== asked || selecting > 0;
  const visible = answer
    ? { length: answer.length, at: (k: number) => answer.rows[k - answer.start] }
    : { length: 0, at: () => undefined };
  const selectedTotal = selectedCount(selection, total);

  const toggleRow = (row: CleaningFileRow) => setSelection(toggledPath(selection, row.path));
  const selectAll = (on: boolean) => setSelection(allOrNone(on, selection));
  const chooseAge = (age: AgeFilter) => {
    setQuery((q) => ({ ...q, age }));
    setPage(1);
    if (age !== "all" && rows) {
      setSelecting((n) => n + 1);
      rows
        .pathsOfAge(age)
        .then(
          (paths) => setSelection((cur) => selectionOf(new Set(paths), cur)),
          (e) => console.error("[Clean] Could not select by age:", e),
        )
        .finally(() => setSelecting((n) => n - 1));
    }
  };
  const selected = (r: CleaningFileRow) => isSelected(selection, r.path);

  const columns: ReadonlyArray<TableColumn<CleaningFileRow, ColumnKey, SortKey>> = COLUMNS.map((c) => ({
    ...c,
    align: c.key === "size" || c.key === "lastModified" ? "right" : "left",
    // Names and folders are cut with an ellipsis anyway: they make room when the table is too wide.
    shrinks: c.key === "name" || c.key === "folder",
    cell: CELLS[c.key](toggleRow, selected),
    title: c.key === "folder" ? (r: CleaningFileRow) => parentFolder(r.path) : undefined,
  }));
  const sizeLabel = SIZE_OPTIONS.find(([k]) => k === query.size)?.[1] ?? "All Sizes";

  return (
    <div className="text-white">
      <button type="button" className={`${BUTTON} mb-3.5`} onClick={onBack}>
        <ArrowLeft size={14} aria-hidden className="mr-1 inline align-[-2px]" />
        Back to Categories
      </button>
      <div className="mb-3 flex items-center gap-2.5">
        <FolderOpen size={22} />
        <div className="flex-1">
          <h2 className="m-0 text-[20px]">{categoryLabel(card.category)}</h2>
          <div className="text-[13px] text-white/85">{card.description}</div>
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
          {selectedTotal} of {total} {total === 1 ? "file" : "files"} selected
        </span>
        {selectedTotal > 0 && (
          <button type="button" className={`${BUTTON_BASE} rounded-chip border-none bg-action-green font-semibold`} onClick={onClean}>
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
        <Popover.Root open={sizeOpen} onOpenChange={setSizeOpen}>
          <Popover.Trigger asChild>
            <button type="button" className={BUTTON} aria-haspopup="listbox">
              {sizeLabel}
              <ChevronDown size={14} aria-hidden className="ml-1 inline align-[-2px]" />
            </button>
          </Popover.Trigger>
          {/* Fixed against the viewport: opens below, or above when the window has no room below. */}
          <Popover.Portal>
            <Popover.Content
              role="listbox"
              side="bottom"
              align="end"
              sideOffset={4}
              avoidCollisions
              collisionPadding={8}
              onOpenAutoFocus={(e) => e.preventDefault()}
              className="z-20 min-w-[140px] rounded-chip bg-dialog p-1 text-white"
            >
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
                  className="cursor-pointer rounded-[6px] px-2.5 py-1.5 text-[13px] hover:bg-white/10"
                >
                  {label}
                </div>
              ))}
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
      </div>
      {AGE_LABELS.some(([k]) => counts[k] > 0) && (
        <div className="mb-2 flex flex-wrap gap-3 text-[12px] text-white/85" data-testid="age-line">
          {AGE_LABELS.filter(([k]) => counts[k] > 0).map(([k, label]) => (
            <span key={k} className="cursor-pointer" onClick={() => chooseAge(k)}>
              {counts[k]} {counts[k] === 1 ? "file" : "files"} · {label}
            </span>
          ))}
        </div>
      )}
      <div className="mb-3 flex flex-wrap gap-1.5">
        {([["all", "All", total]] as [AgeFilter, string, number][])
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
      <div data-testid="file-list" aria-busy={busy}>
      <DataTable
        columns={columns}
        rows={visible}
        rowKey={(r) => r.path}
        sort={{ key: query.sortKey, dir: query.sortDir }}
        onSort={(next) => setQuery((q) => ({ ...q, sortKey: next.key, sortDir: next.dir }))}
        page={answer?.page ?? page}
        onPage={setPage}
        perPage={FILES_PER_PAGE}
        noun="files"
        widths={widths}
        onWidths={onWidths}
        selected={selected}
        onRowClick={toggleRow}
        rowTestId="file-row"
      />
      </div>
    </div>
  );
}

/** Each column's cell, given the row toggle. */
type CellOf = (toggle: (row: CleaningFileRow) => void, isSelected: (row: CleaningFileRow) => boolean) => (row: CleaningFileRow) => ReactNode;

const CELLS: Record<ColumnKey, CellOf> = {
  checkbox: (toggle, isSelected) => (r) => (
    <Checkbox
      aria-label={`Select ${r.name}`}
      checked={isSelected(r)}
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
