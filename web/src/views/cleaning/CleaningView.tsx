// The Cleaning view: choose a quick or full scan, follow and stop it, review what it found as
// category cards, look into one category's files, and move the chosen ones to the trash. Every
// cleanup that frees space is recorded as a carbon saving.

import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { FolderOpen, Search, Trash2 } from "lucide-react";
import { invoke, type ScanProgress, type ScanResult } from "../../bridge/commands";
import { listen } from "../../bridge/shell";
import { gridKgPerKwh } from "../../carbon/model";
import { recordCarbonSaving } from "../../carbon/savings";
import { LeafMark } from "../../components/LeafMark";
import { SCAN_COMPLETED_EVENT, SCAN_PROGRESS_EVENT } from "../../lib/pageEvents";
import {
  CLEANING_COLUMN_WIDTHS_KEY,
  LAST_SCAN_DATA_KEY,
  LAST_SCAN_TIMESTAMP_KEY,
  TRIGGER_FULL_SCAN_KEY,
  readKey,
  removeKey,
  writeKey,
} from "../../lib/storageKeys";
import {
  STOP_TO_RESULTS_MS,
  TOAST_MS,
  batchesOf,
  buildCategories,
  parseWidths,
  rowFailed,
  savingOf,
  scanSummary,
  totalsOf,
  type CleaningCategory,
  type CleaningFileRow,
} from "./cleaningModel";
import { CategoryDetail, type DetailQuery } from "./CategoryDetail";
import { CleanupDialogs, type Deletion } from "./CleanupDialogs";

type ScanKind = "quick" | "full";

const panel: CSSProperties = {
  background: "rgba(255,255,255,0.08)",
  backdropFilter: "blur(20px)",
  border: "1px solid rgba(255,255,255,0.12)",
  borderRadius: 16,
  padding: 20,
  color: "#fff",
};
const muted: CSSProperties = { color: "rgba(255,255,255,0.7)" };
const headerButton: CSSProperties = {
  display: "inline-flex",
  alignItems: "center",
  gap: 6,
  padding: "8px 14px",
  borderRadius: 10,
  border: "1px solid rgba(255,255,255,0.25)",
  background: "rgba(255,255,255,0.1)",
  color: "#fff",
  fontSize: 13,
  fontWeight: 600,
  cursor: "pointer",
};

function Heading({ onNewScan, onQuickScan }: { onNewScan?: () => void; onQuickScan?: () => void }) {
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 12, marginBottom: 20 }}>
      <LeafMark size={20} />
      <div style={{ flex: 1 }}>
        <h1 style={{ margin: 0, color: "#fff", fontSize: 24, fontWeight: 700 }}>Cleaning Files</h1>
        <div style={{ ...muted, fontSize: 13, marginTop: 2 }}>Select items to clean and reduce your carbon emissions</div>
      </div>
      {onNewScan && (
        <button type="button" style={headerButton} onClick={onNewScan}>
          <Search size={14} /> New Scan
        </button>
      )}
      {onQuickScan && (
        <button type="button" style={headerButton} onClick={onQuickScan}>
          <Trash2 size={14} /> Quick Scan
        </button>
      )}
    </div>
  );
}

const SCAN_TYPES = [
  {
    kind: "quick" as const,
    Icon: Trash2,
    title: "Quick Scan",
    description: "Fast scan of common locations",
    bullets: ["Downloads folder", "Desktop", "Recycle Bin", "Temp files"],
    duration: "~30 seconds",
    button: "Run quick scan",
    color: "#1ECB77",
    hover: "#19b269",
  },
  {
    kind: "full" as const,
    Icon: Search,
    title: "Full Scan",
    description: "Complete system analysis",
    bullets: ["Everything in Quick Scan", "Documents, Music & Videos", "System & AppData"],
    duration: "~2-5 minutes",
    button: "Run full scan",
    color: "#2563EB",
    hover: "#1d4fd8",
  },
];

function ScanTypeChooser({ onRun }: { onRun: (kind: ScanKind) => void }) {
  const [hover, setHover] = useState<ScanKind | null>(null);
  return (
    <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 16 }}>
      {SCAN_TYPES.map((t) => (
        <div key={t.kind} style={{ ...panel, display: "flex", flexDirection: "column", gap: 10 }} data-testid={`scan-type-${t.kind}`}>
          <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
            <t.Icon size={22} color={t.color} />
            <div style={{ fontSize: 18, fontWeight: 700 }}>{t.title}</div>
          </div>
          <div style={muted}>{t.description}</div>
          <ul style={{ margin: 0, paddingLeft: 18, fontSize: 13, lineHeight: 1.7, listStyle: "disc" }}>
            {t.bullets.map((b) => (
              <li key={b}>{b}</li>
            ))}
          </ul>
          <span
            style={{
              alignSelf: "flex-start",
              fontSize: 12,
              padding: "3px 10px",
              borderRadius: 999,
              background: "rgba(255,255,255,0.12)",
            }}
          >
            {t.duration}
          </span>
          <button
            type="button"
            onClick={() => onRun(t.kind)}
            onMouseEnter={() => setHover(t.kind)}
            onMouseLeave={() => setHover(null)}
            style={{
              marginTop: "auto",
              padding: "10px 14px",
              border: "none",
              borderRadius: 10,
              color: "#fff",
              fontWeight: 600,
              cursor: "pointer",
              background: hover === t.kind ? t.hover : t.color,
            }}
          >
            {t.button}
          </button>
        </div>
      ))}
    </div>
  );
}

function ScanningScreen({ progress, message, onStop }: { progress: number; message: string; onStop: () => void }) {
  return (
    <div style={{ ...panel, display: "flex", flexDirection: "column", alignItems: "center", gap: 12, padding: 32 }}>
      <img
        src="/velmo-logo-v9-128.png"
        width={80}
        height={80}
        alt=""
        style={{ animation: "velmo-clean-pulse 1.5s ease-in-out infinite" }}
      />
      <style>{"@keyframes velmo-clean-pulse { 0%, 100% { transform: scale(1); } 50% { transform: scale(1.1); } }"}</style>
      <div style={{ fontSize: 20, fontWeight: 700 }}>Scanning Your Device...</div>
      <div style={muted}>Analyzing files and identifying optimization opportunities</div>
      <div style={{ width: "100%", maxWidth: 520 }}>
        <div style={{ display: "flex", justifyContent: "space-between", fontSize: 13, marginBottom: 6 }}>
          <span>Scan Progress</span>
          <span data-testid="scan-percent">{progress}%</span>
        </div>
        <div style={{ height: 12, borderRadius: 6, background: "rgba(255,255,255,0.15)", overflow: "hidden" }}>
          <div
            data-testid="scan-bar"
            style={{
              height: "100%",
              width: `${progress}%`,
              background: "linear-gradient(90deg, #2563EB, #1ECB77)",
              transition: "width 0.4s ease",
            }}
          />
        </div>
        <div data-testid="scan-message" style={{ ...muted, fontSize: 13, marginTop: 8, textAlign: "center" }}>
          {message || "Preparing scan..."}
        </div>
      </div>
      <button type="button" style={{ ...headerButton, background: "#d4183d", border: "none" }} onClick={onStop}>
        Stop Scan
      </button>
    </div>
  );
}

function Tile({ title, value, caption, testId }: { title: string; value: string; caption: string; testId: string }) {
  return (
    <div style={{ ...panel, padding: 16 }}>
      <div style={{ ...muted, fontSize: 13 }}>{title}</div>
      <div data-testid={testId} style={{ fontSize: 26, fontWeight: 700, margin: "4px 0" }}>
        {value}
      </div>
      <div style={{ ...muted, fontSize: 12 }}>{caption}</div>
    </div>
  );
}

function CategoryCard({
  card,
  selected,
  onToggle,
  onView,
}: {
  card: CleaningCategory;
  selected: boolean;
  onToggle: () => void;
  onView: () => void;
}) {
  return (
    <div
      role="group"
      aria-label={card.category}
      data-testid={`card-${card.id}`}
      onClick={onToggle}
      style={{
        ...panel,
        padding: 16,
        cursor: "pointer",
        border: selected ? "2px solid #1ECB77" : panel.border,
        background: selected ? "rgba(30,203,119,0.15)" : panel.background,
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
        <input
          type="checkbox"
          aria-label={`Select ${card.category}`}
          checked={selected}
          onChange={onToggle}
          onClick={(e) => e.stopPropagation()}
        />
        <FolderOpen size={20} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontWeight: 700 }}>{card.category}</div>
          <div style={{ ...muted, fontSize: 12 }}>{card.description}</div>
        </div>
      </div>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 8, margin: "12px 0", fontSize: 13 }}>
        <div>
          <div style={muted}>Items</div>
          <div style={{ fontWeight: 600 }}>{card.items.toLocaleString()}</div>
        </div>
        <div>
          <div style={muted}>Size</div>
          <div style={{ fontWeight: 600 }}>{card.size}</div>
        </div>
        <div>
          <div style={muted}>CO₂ Impact</div>
          <div style={{ fontWeight: 600 }}>{card.co2Impact}</div>
        </div>
      </div>
      <button
        type="button"
        style={headerButton}
        onClick={(e) => {
          e.stopPropagation();
          onView();
        }}
      >
        View Files
      </button>
    </div>
  );
}

const INITIAL_QUERY: DetailQuery = { search: "", size: "all", age: "all", sortKey: "name", sortDir: "asc" };

export function CleaningView() {
  const mounted = useRef(true);
  const [scanning, setScanning] = useState(false);
  const [showResults, setShowResults] = useState(false);
  const [stopped, setStopped] = useState(false);
  const [progress, setProgress] = useState(0);
  const [message, setMessage] = useState("");
  const [cards, setCards] = useState<CleaningCategory[]>([]);
  const [selectedCards, setSelectedCards] = useState<ReadonlySet<string>>(new Set());
  const [openId, setOpenId] = useState<string | null>(null);
  const [detailRows, setDetailRows] = useState<CleaningFileRow[]>([]);
  const [page, setPage] = useState(1);
  const [query, setQuery] = useState<DetailQuery>(INITIAL_QUERY);
  const [pending, setPending] = useState<CleaningFileRow[] | null>(null);
  const [deletion, setDeletion] = useState<Deletion | null>(null);
  const [toast, setToast] = useState(false);
  const [widths, setWidths] = useState(() => parseWidths(readKey(CLEANING_COLUMN_WIDTHS_KEY)));
  const stopTimer = useRef<number | undefined>(undefined);
  const toastTimer = useRef<number | undefined>(undefined);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      window.clearTimeout(stopTimer.current);
      window.clearTimeout(toastTimer.current);
    };
  }, []);

  const runScan = useCallback(async (kind: ScanKind) => {
    // A stop's pending switch to the results belongs to the scan before this one.
    window.clearTimeout(stopTimer.current);
    setScanning(true);
    setProgress(0);
    setMessage("");
    setShowResults(false);
    setStopped(false);
    setOpenId(null);
    setSelectedCards(new Set());
    let unlisten: (() => void) | undefined;
    try {
      let path = "";
      if (kind === "full") path = await invoke("get_default_scan_path");
      unlisten = await listen<ScanProgress>(SCAN_PROGRESS_EVENT, (e) => {
        if (!mounted.current || !e.payload) return;
        const p = Number(e.payload.progress);
        if (Number.isFinite(p)) setProgress((cur) => Math.max(cur, p));
        if (e.payload.message) setMessage(e.payload.message);
      });
      const result: ScanResult = kind === "full" ? await invoke("scan_files", { path }) : await invoke("quick_scan_files");
      unlisten();
      unlisten = undefined;
      // Stored and announced even when the user has left the view meanwhile.
      const summary = scanSummary(result);
      writeKey(LAST_SCAN_DATA_KEY, JSON.stringify(summary));
      writeKey(LAST_SCAN_TIMESTAMP_KEY, new Date().toISOString());
      if (mounted.current) {
        setProgress(100);
        setCards(buildCategories(result, gridKgPerKwh()));
        setShowResults(true);
        setScanning(false);
      }
      window.dispatchEvent(new CustomEvent(SCAN_COMPLETED_EVENT, { detail: summary }));
    } catch (e) {
      unlisten?.();
      console.error(kind === "full" ? "[Clean] Scan failed:" : "[Clean] Quick Scan failed:", e);
      if (mounted.current) {
        setScanning(false);
        setShowResults(false);
        setProgress(0);
      }
    }
  }, []);

  // A full scan asked for by the Dashboard starts as the view opens.
  useEffect(() => {
    if (readKey(TRIGGER_FULL_SCAN_KEY) === "true") {
      removeKey(TRIGGER_FULL_SCAN_KEY);
      void runScan("full");
    }
  }, [runScan]);

  const stopScan = async () => {
    try {
      await invoke("stop_scan");
    } catch (e) {
      console.error("[Clean] stop_scan error:", e);
      return;
    }
    if (!mounted.current) return;
    setMessage("Scan stopped");
    setStopped(true);
    stopTimer.current = window.setTimeout(() => {
      if (!mounted.current) return;
      setScanning(false);
      setShowResults(true);
    }, STOP_TO_RESULTS_MS);
  };

  const newScan = () => {
    setShowResults(false);
    setProgress(0);
    setSelectedCards(new Set());
    setOpenId(null);
  };

  const toggleCard = (id: string) =>
    setSelectedCards((cur) => {
      const next = new Set(cur);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const cleanSelectedCards = () => {
    const rows: CleaningFileRow[] = [];
    for (const card of cards) {
      if (!selectedCards.has(card.id)) continue;
      const withPath = card.files.filter((f) => f.path);
      if (withPath.length === 0) {
        console.warn(`[Clean] No file paths for category "${card.category}", skipping`);
        continue;
      }
      rows.push(...withPath);
    }
    if (rows.length === 0) {
      console.warn("[Clean] No files with paths found in selected categories");
      return;
    }
    setPending(rows);
    setSelectedCards(new Set());
  };

  const openCategory = (card: CleaningCategory) => {
    setOpenId(card.id);
    setDetailRows(card.files.map((f) => ({ ...f, selected: false })));
    setPage(1);
  };

  const runCleanup = async (rows: CleaningFileRow[], permanent: boolean) => {
    setPending(null);
    setDeletion({ current: 0, total: rows.length });
    const failures: string[] = [];
    let done = 0;
    for (const batch of batchesOf(rows.map((r) => r.path))) {
      try {
        const reply = permanent
          ? await invoke("delete_permanently", { paths: batch })
          : await invoke("move_to_recycle_bin", { paths: batch });
        failures.push(...(Array.isArray(reply) ? reply : []));
      } catch (e) {
        // A call that fails as a whole leaves every file of its batch in place.
        failures.push(...batch.map((p) => `${p}: ${String(e)}`));
      }
      done = Math.min(done + batch.length, rows.length);
      if (mounted.current) setDeletion({ current: done, total: rows.length });
    }
    if (failures.length > 0) console.error("[Clean] Failed to delete:", failures);
    const removed = rows.filter((r) => !rowFailed(r, failures));
    const kgPerKwh = gridKgPerKwh();
    const saving = savingOf(removed, kgPerKwh, Date.now());
    if (saving.grams > 0) {
      try {
        await recordCarbonSaving({
          source: "clean",
          co2GramsSaved: saving.grams,
          description: `Deleted ${saving.count} files (${saving.megabytes.toFixed(1)} MB)`,
          gridIntensity: kgPerKwh,
          mbFreed: saving.megabytes,
        });
      } catch (e) {
        console.error("[Clean] Could not record the saving:", e);
      }
    }
    if (!mounted.current) return;
    const gone = new Set(removed.map((r) => r.path));
    setDetailRows((cur) => cur.filter((r) => !gone.has(r.path)));
    setDeletion(null);
    setToast(true);
    window.clearTimeout(toastTimer.current);
    toastTimer.current = window.setTimeout(() => mounted.current && setToast(false), TOAST_MS);
  };

  const openCard = useMemo(() => cards.find((c) => c.id === openId) ?? null, [cards, openId]);
  const selected = cards.filter((c) => selectedCards.has(c.id));
  const totals = totalsOf(cards);
  const selectedTotals = totalsOf(selected);

  const saveWidths = (w: typeof widths) => {
    setWidths(w);
    writeKey(CLEANING_COLUMN_WIDTHS_KEY, JSON.stringify(w));
  };

  let body: React.ReactNode;
  if (scanning) {
    body = <ScanningScreen progress={progress} message={message} onStop={() => void stopScan()} />;
  } else if (!showResults) {
    body = (
      <>
        <div style={{ marginBottom: 16 }}>
          <div style={{ color: "#fff", fontSize: 18, fontWeight: 700 }}>Start Scanning for Digital Carbon Emissions</div>
          <div style={{ ...muted, fontSize: 13 }}>Choose a scan type to identify cleanable files</div>
        </div>
        <ScanTypeChooser onRun={(k) => void runScan(k)} />
      </>
    );
  } else if (openCard) {
    body = (
      <CategoryDetail
        card={openCard}
        rows={detailRows}
        setRows={setDetailRows}
        query={query}
        setQuery={setQuery}
        page={page}
        setPage={setPage}
        widths={widths}
        onWidths={saveWidths}
        onBack={() => setOpenId(null)}
        onClean={() => setPending(detailRows.filter((r) => r.selected))}
      />
    );
  } else {
    body = (
      <>
        {stopped && (
          <div style={{ ...panel, padding: 12, marginBottom: 16, fontSize: 13 }} data-testid="stopped-notice">
            ⓘ Scan stopped, showing partial results. Run a full scan for complete analysis.
          </div>
        )}
        <div style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 16, marginBottom: 16 }}>
          <Tile title="Total Cleanable Space" value={`${totals.sizeGb} GB`} caption="Across all categories" testId="tile-space" />
          <Tile title="Potential CO₂ Savings" value={`${totals.co2Kg} kg`} caption="Annual reduction" testId="tile-co2" />
          <Tile title="Items Found" value={totals.items} caption="Files and applications" testId="tile-items" />
        </div>
        <div style={{ display: "flex", alignItems: "center", gap: 10, marginBottom: 16, flexWrap: "wrap" }}>
          <button type="button" style={headerButton} onClick={() => setSelectedCards(new Set(cards.map((c) => c.id)))}>
            Select All
          </button>
          <button type="button" style={headerButton} onClick={() => setSelectedCards(new Set())}>
            Deselect All
          </button>
          {selected.length > 0 && (
            <>
              <span style={{ color: "#fff", fontSize: 13, marginLeft: "auto" }} data-testid="selected-line">
                Selected {`${selectedTotals.sizeGb} GB • ${selectedTotals.co2Kg} kg CO₂ • ${selectedTotals.items} items`}
              </span>
              <button type="button" style={{ ...headerButton, background: "#1ECB77", border: "none" }} onClick={cleanSelectedCards}>
                Clean Selected
              </button>
            </>
          )}
        </div>
        <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(260px, 1fr))", gap: 16 }}>
          {cards.map((card) => (
            <CategoryCard
              key={card.id}
              card={card}
              selected={selectedCards.has(card.id)}
              onToggle={() => toggleCard(card.id)}
              onView={() => openCategory(card)}
            />
          ))}
        </div>
      </>
    );
  }

  return (
    <div>
      {!(showResults && !scanning && openCard) && (
        <Heading
          onNewScan={showResults && !scanning ? newScan : undefined}
          onQuickScan={showResults && !scanning ? () => void runScan("quick") : undefined}
        />
      )}
      {body}
      <CleanupDialogs
        pending={pending}
        deletion={deletion}
        toast={toast}
        onCancel={() => setPending(null)}
        onConfirm={(rows, permanent) => void runCleanup(rows, permanent)}
      />
    </div>
  );
}
