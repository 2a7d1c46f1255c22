// One category's files: search, size and age filters, sort, pages, resizable columns, and the
// selection that "Clean Selected Files" puts up for confirmation.

import { useEffect, useRef, useState, type CSSProperties, type Dispatch, type SetStateAction } from "react";
import { ArrowDown, ArrowUp, ArrowUpDown, FolderOpen } from "lucide-react";
import { invoke } from "../../bridge/commands";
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
} from "./cleaningModel";

export interface DetailQuery {
  search: string;
  size: SizeFilter;
  age: AgeFilter;
  sortKey: SortKey;
  sortDir: SortDir;
}

const button: CSSProperties = {
  padding: "6px 12px",
  borderRadius: 8,
  border: "1px solid rgba(255,255,255,0.25)",
  background: "rgba(255,255,255,0.1)",
  color: "#fff",
  fontSize: 13,
  cursor: "pointer",
};
const muted: CSSProperties = { color: "rgba(255,255,255,0.7)" };
const cell: CSSProperties = {
  padding: "8px 8px",
  overflow: "hidden",
  textOverflow: "ellipsis",
  whiteSpace: "nowrap",
  borderBottom: "1px solid rgba(255,255,255,0.08)",
};

function NameCell({ name }: { name: string }) {
  const note = knownFileNote(name);
  const [hover, setHover] = useState(false);
  return (
    <span style={{ position: "relative", display: "block", overflow: "hidden", textOverflow: "ellipsis" }}>
      <span
        title={name}
        onMouseEnter={() => setHover(true)}
        onMouseLeave={() => setHover(false)}
        style={note ? { textDecoration: "underline dotted" } : undefined}
      >
        {name}
      </span>
      {note && hover && (
        <span
          role="tooltip"
          style={{
            position: "fixed",
            width: 260,
            transform: "translateY(-110%)",
            background: "#1a1a2e",
            color: "#fff",
            padding: 8,
            borderRadius: 8,
            fontSize: 12,
            whiteSpace: "normal",
            zIndex: 50,
            boxShadow: "0 8px 24px rgba(0,0,0,0.4)",
          }}
        >
          {note}
        </span>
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
  const [liveWidths, setLiveWidths] = useState(widths);
  const sizeMenu = useRef<HTMLDivElement>(null);
  const now = Date.now();

  useEffect(() => setLiveWidths(widths), [widths]);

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
  const pages = Math.max(1, Math.ceil(visible.length / FILES_PER_PAGE));
  const current = Math.min(page, pages);
  const shown = visible.slice((current - 1) * FILES_PER_PAGE, current * FILES_PER_PAGE);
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
  const sortBy = (key: SortKey) => {
    setQuery((q) => (q.sortKey === key ? { ...q, sortDir: q.sortDir === "asc" ? "desc" : "asc" } : { ...q, sortKey: key, sortDir: "asc" }));
    setPage(1);
  };

  const startResize = (key: ColumnKey, min: number, startX: number) => {
    const startWidth = liveWidths[key];
    let latest = liveWidths;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    const move = (e: MouseEvent) => {
      latest = { ...latest, [key]: Math.max(min, startWidth + e.clientX - startX) };
      setLiveWidths(latest);
    };
    const up = () => {
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
      onWidths(latest);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  const tableWidth = COLUMNS.reduce((s, c) => s + liveWidths[c.key], 0);
  const sizeLabel = SIZE_OPTIONS.find(([k]) => k === query.size)?.[1] ?? "All Sizes";

  return (
    <div style={{ color: "#fff" }}>
      <button type="button" style={{ ...button, marginBottom: 14 }} onClick={onBack}>
        ← Back to Categories
      </button>
      <div style={{ display: "flex", alignItems: "center", gap: 10, marginBottom: 12 }}>
        <FolderOpen size={22} />
        <div style={{ flex: 1 }}>
          <h2 style={{ margin: 0, fontSize: 20 }}>{card.category}</h2>
          <div style={{ ...muted, fontSize: 13 }}>{card.description}</div>
        </div>
        <button type="button" style={button} onClick={() => setTipsOpen((o) => !o)}>
          💡 Tips
        </button>
      </div>
      {tipsOpen && (
        <div
          data-testid="tips-panel"
          style={{ position: "relative", background: "rgba(255,255,255,0.08)", borderRadius: 12, padding: "12px 36px 12px 14px", marginBottom: 12, fontSize: 13 }}
        >
          <button
            type="button"
            aria-label="Close tips"
            onClick={() => setTipsOpen(false)}
            style={{ position: "absolute", right: 8, top: 6, background: "none", border: "none", color: "#fff", fontSize: 18, cursor: "pointer" }}
          >
            ×
          </button>
          {tipsForCategory(card.category).map((t) => (
            <div key={t}>• {t}</div>
          ))}
        </div>
      )}
      <div style={{ display: "flex", alignItems: "center", gap: 8, flexWrap: "wrap", marginBottom: 12 }}>
        <button type="button" style={button} onClick={() => selectAll(true)}>
          Select All
        </button>
        <button type="button" style={button} onClick={() => selectAll(false)}>
          Deselect All
        </button>
        <span style={{ fontSize: 13 }} data-testid="selected-count">
          {selectedCount} of {rows.length} files selected
        </span>
        {selectedCount > 0 && (
          <button type="button" style={{ ...button, background: "#1ECB77", border: "none", fontWeight: 600 }} onClick={onClean}>
            Clean Selected Files
          </button>
        )}
      </div>
      <div style={{ display: "flex", gap: 8, marginBottom: 10 }}>
        <input
          type="text"
          placeholder="🔍 Search files..."
          value={query.search}
          onChange={(e) => {
            const search = e.target.value;
            setQuery((q) => ({ ...q, search }));
            setPage(1);
          }}
          style={{ flex: 1, padding: "8px 10px", borderRadius: 8, border: "1px solid rgba(255,255,255,0.2)", background: "rgba(255,255,255,0.08)", color: "#fff" }}
        />
        <div ref={sizeMenu} style={{ position: "relative" }}>
          <button type="button" style={button} aria-haspopup="listbox" onClick={() => setSizeOpen((o) => !o)}>
            {sizeLabel} ▾
          </button>
          {sizeOpen && (
            <div role="listbox" style={{ position: "absolute", right: 0, top: "110%", background: "#1a1a2e", borderRadius: 8, padding: 4, zIndex: 20, minWidth: 140 }}>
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
                  style={{ padding: "6px 10px", cursor: "pointer", fontSize: 13, borderRadius: 6 }}
                >
                  {label}
                </div>
              ))}
            </div>
          )}
        </div>
      </div>
      {AGE_LABELS.some(([k]) => counts[k] > 0) && (
        <div style={{ display: "flex", gap: 12, flexWrap: "wrap", fontSize: 12, marginBottom: 8, ...muted }} data-testid="age-line">
          {AGE_LABELS.filter(([k]) => counts[k] > 0).map(([k, label]) => (
            <span key={k} style={{ cursor: "pointer" }} onClick={() => chooseAge(k)}>
              {counts[k]} files · {label}
            </span>
          ))}
        </div>
      )}
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap", marginBottom: 12 }}>
        {([["all", "All", rows.length]] as [AgeFilter, string, number][])
          .concat(AGE_LABELS.map(([k, label]) => [k, label, counts[k]]))
          .map(([k, label, n]) => (
            <button
              key={k}
              type="button"
              onClick={() => chooseAge(k)}
              aria-pressed={query.age === k}
              style={{
                ...button,
                borderRadius: 999,
                background: query.age === k ? "#0914C1" : button.background,
                border: query.age === k ? "1px solid #0914C1" : button.border,
              }}
            >
              {label} ({n})
            </button>
          ))}
      </div>
      <div style={{ overflowX: "auto" }}>
        <table style={{ tableLayout: "fixed", width: tableWidth, borderCollapse: "collapse", fontSize: 13 }}>
          <colgroup>
            {COLUMNS.map((c) => (
              <col key={c.key} style={{ width: liveWidths[c.key] }} />
            ))}
          </colgroup>
          <thead>
            <tr>
              {COLUMNS.map((c) => {
                const sortKey = c.sort;
                const active = sortKey !== null && query.sortKey === sortKey;
                const Arrow = !active ? ArrowUpDown : query.sortDir === "asc" ? ArrowUp : ArrowDown;
                return (
                  <th
                    key={c.key}
                    data-column={c.key}
                    style={{ ...cell, position: "relative", textAlign: c.key === "size" || c.key === "lastModified" ? "right" : "left", fontWeight: 600 }}
                  >
                    {sortKey ? (
                      <span role="button" style={{ cursor: "pointer", display: "inline-flex", alignItems: "center", gap: 4 }} onClick={() => sortBy(sortKey)}>
                        {c.header}
                        <Arrow size={12} style={{ opacity: active ? 1 : 0.4 }} data-sort={active ? query.sortDir : "none"} />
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
                        className="velmo-col-handle"
                        style={{ position: "absolute", right: 0, top: 0, bottom: 0, width: 6, cursor: "col-resize" }}
                      />
                    )}
                  </th>
                );
              })}
            </tr>
          </thead>
          <tbody>
            {shown.map((r, i) => (
              <tr
                key={`${r.path}-${i}`}
                data-testid="file-row"
                onClick={() => toggleRow(r)}
                className={r.selected ? undefined : "velmo-clean-row"}
                style={{ cursor: "pointer", background: r.selected ? "rgba(30,203,119,0.18)" : undefined }}
              >
                <td style={cell}>
                  <input
                    type="checkbox"
                    aria-label={`Select ${r.name}`}
                    checked={r.selected}
                    onChange={() => toggleRow(r)}
                    onClick={(e) => e.stopPropagation()}
                  />
                </td>
                <td style={cell}>
                  <NameCell name={r.name} />
                </td>
                <td style={cell} title={parentFolder(r.path)}>
                  {parentFolder(r.path)}
                </td>
                <td style={{ ...cell, textAlign: "right" }}>{r.size}</td>
                <td style={{ ...cell, textAlign: "right" }}>{formatFileDate(r.lastModified)}</td>
                <td style={cell}>
                  <button
                    type="button"
                    title="Open file location"
                    aria-label="Open file location"
                    onClick={(e) => {
                      e.stopPropagation();
                      invoke("open_file_location", { path: r.path }).catch(() => undefined);
                    }}
                    style={{ background: "none", border: "none", color: "#fff", cursor: "pointer", padding: 0 }}
                  >
                    <FolderOpen size={14} />
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        <style>{".velmo-clean-row:hover { background: rgba(255,255,255,0.06); } .velmo-col-handle:hover { background: #1ECB77; }"}</style>
      </div>
      {pages > 1 && (
        <div style={{ display: "flex", alignItems: "center", gap: 10, marginTop: 12, fontSize: 13 }} data-testid="pager">
          <span>
            Showing {(current - 1) * FILES_PER_PAGE + 1}-{Math.min(current * FILES_PER_PAGE, visible.length)} of {visible.length} files
          </span>
          <button type="button" style={button} disabled={current === 1} onClick={() => setPage(current - 1)}>
            Previous
          </button>
          <span>
            Page {current} of {pages}
          </span>
          <button type="button" style={button} disabled={current === pages} onClick={() => setPage(current + 1)}>
            Next
          </button>
        </div>
      )}
    </div>
  );
}
