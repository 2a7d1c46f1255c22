// The Cleaning view: choose a quick or full scan, follow and stop it, review what it found as
// category cards, look into one category's files, and move the chosen ones to the trash. Every
// cleanup that frees space is recorded as a carbon saving.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { FolderOpen, Info, Search, Trash2 } from "lucide-react";
import { invoke } from "../../bridge/commands";
import { listenTo, SCAN_PROGRESS_EVENT } from "../../bridge/events";
import { gridKgPerKwh } from "../../carbon/model";
import { recordCarbonSaving } from "../../carbon/savings";
import { Badge } from "../../components/Badge";
import { Card, StatTile } from "../../components/Card";
import { LeafMark } from "../../components/LeafMark";
import { UsageBar } from "../../components/UsageBar";
import { Checkbox } from "../../components/Checkbox";
import { SCAN_COMPLETED_EVENT } from "../../lib/pageEvents";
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
  categoryLabel,
  emptySelection,
  isBulkCard,
  withoutPaths,
  type Selection,
  parseWidths,
  rowFailed,
  savingOfFiles,
  someFiles,
  totalsOf,
  type CleaningCard,
  type CleanupFiles,
} from "./model";
import { ScanStore } from "./scanStore";
import { CategoryDetail, type DetailQuery, type OpenList } from "./CategoryDetail";
import { CleanupDialogs, type Deletion } from "./CleanupDialogs";

type ScanKind = "quick" | "full";

/** The glass buttons of the heading and the results screen. */
const HEADER_BUTTON =
  "inline-flex cursor-pointer items-center gap-1.5 rounded-control border border-white/25 bg-white/10 px-3.5 py-2 text-[13px] font-semibold text-white";
/** A filled button of the same size (green "Clean Selected", red "Stop Scan"). */
const FILLED_BUTTON = "inline-flex cursor-pointer items-center gap-1.5 rounded-control border-none px-3.5 py-2 text-[13px] font-semibold text-white";

function Heading({ onNewScan, onQuickScan }: { onNewScan?: () => void; onQuickScan?: () => void }) {
  return (
    <div className="mb-5 flex items-center gap-3">
      <LeafMark size={20} />
      <div className="flex-1">
        <h1 className="m-0 text-[24px] font-bold text-white">Cleaning Files</h1>
        <div className="mt-0.5 text-[13px] text-white/85">Select items to clean and reduce your carbon emissions</div>
      </div>
      {onNewScan && (
        <button type="button" className={HEADER_BUTTON} onClick={onNewScan}>
          <Search size={14} /> New Scan
        </button>
      )}
      {onQuickScan && (
        <button type="button" className={HEADER_BUTTON} onClick={onQuickScan}>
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
    bullets: ["Downloads folder", "Desktop", "Trash", "Temp files"],
    duration: "~30 seconds",
    button: "Run quick scan",
    iconColor: "#1ECB77",
    buttonClass: "bg-action-green hover:bg-action-green-hover",
  },
  {
    kind: "full" as const,
    Icon: Search,
    title: "Full Scan",
    description: "Complete system analysis",
    bullets: ["Everything in Quick Scan", "Documents, Music & Videos", categoryLabel("System & AppData")],
    duration: "~2-5 minutes",
    button: "Run full scan",
    iconColor: "#2563EB",
    buttonClass: "bg-[#2563EB] hover:bg-[#1d4fd8]",
  },
];

function ScanTypeChooser({ onRun }: { onRun: (kind: ScanKind) => void }) {
  return (
    <div className="grid grid-cols-2 gap-4">
      {SCAN_TYPES.map((t) => (
        <Card key={t.kind} className="flex flex-col gap-2.5" data-testid={`scan-type-${t.kind}`}>
          <div className="flex items-center gap-2.5">
            <t.Icon size={22} color={t.iconColor} />
            <div className="text-[18px] font-bold">{t.title}</div>
          </div>
          <div className="text-white/85">{t.description}</div>
          <ul className="m-0 list-disc pl-[18px] text-[13px] leading-[1.7]">
            {t.bullets.map((b) => (
              <li key={b}>{b}</li>
            ))}
          </ul>
          <Badge size="md">{t.duration}</Badge>
          <button
            type="button"
            onClick={() => onRun(t.kind)}
            className={`mt-auto cursor-pointer rounded-control border-none px-3.5 py-2.5 font-semibold text-white ${t.buttonClass}`}
          >
            {t.button}
          </button>
        </Card>
      ))}
    </div>
  );
}

function ScanningScreen({ progress, message, onStop }: { progress: number; message: string; onStop: () => void }) {
  return (
    <Card pad="xl" className="flex flex-col items-center gap-3">
      <img src="/velmo-logo-v9-128.png" width={80} height={80} alt="" className="animate-logo-pulse" />
      <div className="text-[20px] font-bold">Scanning Your Device...</div>
      <div className="text-white/85">Analyzing files and identifying optimization opportunities</div>
      <div className="w-full max-w-[520px]">
        <div className="mb-1.5 flex justify-between text-[13px]">
          <span>Scan Progress</span>
          <span data-testid="scan-percent">{progress}%</span>
        </div>
        <UsageBar percent={progress} height={12} fill="bg-linear-to-r/srgb from-[#2563EB] to-brand-green" barTestId="scan-bar" />
        <div data-testid="scan-message" className="mt-2 text-center text-[13px] text-white/85">
          {message || "Preparing scan..."}
        </div>
      </div>
      <button type="button" className={`${FILLED_BUTTON} bg-destructive`} onClick={onStop}>
        Stop Scan
      </button>
    </Card>
  );
}

function CategoryCard({
  card,
  selected,
  onToggle,
  onView,
}: {
  card: CleaningCard;
  selected: boolean;
  onToggle: () => void;
  onView: () => void;
}) {
  // Personal and configuration files are never cleaned as a whole card: only from their list.
  const bulk = isBulkCard(card);
  return (
    <Card
      pad="md"
      selected={selected}
      role="group"
      aria-label={categoryLabel(card.category)}
      data-testid={`card-${card.id}`}
      onClick={bulk ? onToggle : undefined}
      className={bulk ? "cursor-pointer" : ""}
    >
      <div className="flex items-center gap-2.5">
        <Checkbox
          aria-label={`Select ${categoryLabel(card.category)}`}
          checked={selected}
          disabled={!bulk}
          onChange={onToggle}
          onClick={(e) => e.stopPropagation()}
        />
        <FolderOpen size={20} />
        <div className="min-w-0 flex-1">
          <div className="font-bold">{categoryLabel(card.category)}</div>
          <div className="text-[12px] text-white/85">{card.description}</div>
        </div>
      </div>
      <div className="my-3 grid grid-cols-3 gap-2 text-[13px]">
        <div>
          <div className="text-white/85">Items</div>
          <div className="font-semibold">{card.items.toLocaleString()}</div>
        </div>
        <div>
          <div className="text-white/85">Size</div>
          <div className="font-semibold">{card.size}</div>
        </div>
        <div>
          <div className="text-white/85">CO₂ Impact</div>
          <div className="font-semibold">{card.co2Impact}</div>
        </div>
      </div>
      {!bulk && (
        <div className="mb-2.5 text-[12px] text-white/85" data-testid="pick-files-note">
          Pick the files to clean in this card's list.
        </div>
      )}
      <button
        type="button"
        className={HEADER_BUTTON}
        onClick={(e) => {
          e.stopPropagation();
          onView();
        }}
      >
        View Files
      </button>
    </Card>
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
  const [cards, setCards] = useState<CleaningCard[]>([]);
  const [selectedCards, setSelectedCards] = useState<ReadonlySet<string>>(new Set());
  const [openId, setOpenId] = useState<string | null>(null);
  const [openList, setOpenList] = useState<OpenList | null>(null);
  const [selection, setSelection] = useState<Selection>(emptySelection);
  const [page, setPage] = useState(1);
  const [query, setQuery] = useState<DetailQuery>(INITIAL_QUERY);
  const [pending, setPending] = useState<CleanupFiles | null>(null);
  const [deletion, setDeletion] = useState<Deletion | null>(null);
  const [toast, setToast] = useState(false);
  const [widths, setWidths] = useState(() => parseWidths(readKey(CLEANING_COLUMN_WIDTHS_KEY)));
  const stopTimer = useRef<number | undefined>(undefined);
  const toastTimer = useRef<number | undefined>(undefined);
  // The scan's rows live in a worker of their own; the page keeps only the cards and one page of rows.
  const store = useRef<ScanStore | null>(null);
  const scansRunning = useRef(0);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      window.clearTimeout(stopTimer.current);
      window.clearTimeout(toastTimer.current);
      // Leaving the view lets the rows go; a scan still running keeps them until it is stored.
      if (scansRunning.current === 0) {
        store.current?.dispose();
        store.current = null;
      }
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
    setOpenList(null);
    setSelection(emptySelection());
    setCards([]);
    setSelectedCards(new Set());
    const rows = store.current ?? (store.current = new ScanStore());
    scansRunning.current += 1;
    let unlisten: (() => void) | undefined;
    try {
      let path = "";
      if (kind === "full") path = await invoke("get_default_scan_path");
      unlisten = await listenTo(SCAN_PROGRESS_EVENT, (payload) => {
        if (!mounted.current || !payload) return;
        const p = Number(payload.progress);
        if (Number.isFinite(p)) setProgress((cur) => Math.max(cur, p));
        if (payload.message) setMessage(payload.message);
      });
      const loaded =
        kind === "full"
          ? await rows.scan("scan_files", { path }, gridKgPerKwh())
          : await rows.scan("quick_scan_files", {}, gridKgPerKwh());
      unlisten();
      unlisten = undefined;
      // Stored and announced even when the user has left the view meanwhile.
      const summary = loaded.summary;
      writeKey(LAST_SCAN_DATA_KEY, JSON.stringify(summary));
      writeKey(LAST_SCAN_TIMESTAMP_KEY, new Date().toISOString());
      if (mounted.current) {
        setProgress(100);
        setCards(loaded.cards);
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
    } finally {
      scansRunning.current -= 1;
      if (!mounted.current && scansRunning.current === 0 && store.current === rows) {
        rows.dispose();
        store.current = null;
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
    closeCategory();
  };

  const toggleCard = (id: string) =>
    setSelectedCards((cur) => {
      const next = new Set(cur);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const cleanSelectedCards = async () => {
    const ids = cards.filter((c) => selectedCards.has(c.id) && isBulkCard(c)).map((c) => c.id);
    if (!store.current) return;
    const { files, withoutPaths: empty } = await store.current.bulkRows(ids);
    for (const name of empty) console.warn(`[Clean] No file paths for category "${name}", skipping`);
    if (!mounted.current) return;
    if (files.paths.length === 0) {
      console.warn("[Clean] No files with paths found in selected categories");
      return;
    }
    setPending(files);
    setSelectedCards(new Set());
  };

  const openCategory = (card: CleaningCard) => {
    setOpenId(card.id);
    setOpenList(null);
    setSelection(emptySelection());
    setPage(1);
    store.current?.open(card.id).then(
      (figures) => mounted.current && setOpenList({ id: card.id, ...figures, version: 0 }),
      (e) => console.error("[Clean] Could not open the list:", e),
    );
  };

  const runCleanup = async (files: CleanupFiles, permanent: boolean) => {
    setPending(null);
    const total = files.paths.length;
    setDeletion({ current: 0, total });
    const failures: string[] = [];
    let done = 0;
    for (const batch of batchesOf(files.paths)) {
      try {
        const reply = permanent
          ? await invoke("delete_permanently", { paths: batch })
          : await invoke("move_to_recycle_bin", { paths: batch });
        failures.push(...(Array.isArray(reply) ? reply : []));
      } catch (e) {
        // A call that fails as a whole leaves every file of its batch in place.
        failures.push(...batch.map((p) => `${p}: ${String(e)}`));
      }
      done = Math.min(done + batch.length, total);
      if (mounted.current) setDeletion({ current: done, total });
    }
    if (failures.length > 0) console.error("[Clean] Failed to delete:", failures);
    const removed = failures.length === 0 ? files : someFiles(files, (i) => !rowFailed({ path: files.paths[i] }, failures));
    const kgPerKwh = gridKgPerKwh();
    const saving = savingOfFiles(removed, kgPerKwh, Date.now());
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
    const gone = new Set(removed.paths);
    // The open list without the cleaned rows, shown with the toast.
    const left = gone.size > 0 ? await store.current?.remove(removed.paths).catch(() => null) : null;
    if (!mounted.current) return;
    if (left) setOpenList((cur) => cur && { ...cur, ...left, version: cur.version + 1 });
    setSelection((cur) => withoutPaths(cur, gone));
    setDeletion(null);
    setToast(true);
    window.clearTimeout(toastTimer.current);
    toastTimer.current = window.setTimeout(() => mounted.current && setToast(false), TOAST_MS);
  };

  // The open category's rows and selection are dropped with it: a list of 300,000 files is not kept
  // for a screen that no longer shows it.
  const closeCategory = () => {
    setOpenId(null);
    setOpenList(null);
    setSelection(emptySelection());
    store.current?.close().catch(() => undefined);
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
        <div className="mb-4">
          <div className="text-[18px] font-bold text-white">Start Scanning for Digital Carbon Emissions</div>
          <div className="text-[13px] text-white/85">Choose a scan type to identify cleanable files</div>
        </div>
        <ScanTypeChooser onRun={(k) => void runScan(k)} />
      </>
    );
  } else if (openCard) {
    body = (
      <CategoryDetail
        card={openCard}
        list={openList?.id === openCard.id ? openList : null}
        rows={store.current}
        selection={selection}
        setSelection={setSelection}
        query={query}
        setQuery={setQuery}
        page={page}
        setPage={setPage}
        widths={widths}
        onWidths={saveWidths}
        onBack={closeCategory}
        onClean={() =>
          store.current?.selected(selection).then(
            (files) => mounted.current && setPending(files),
            (e) => console.error("[Clean] Could not list the selected files:", e),
          )
        }
      />
    );
  } else {
    body = (
      <>
        {stopped && (
          <Card pad="sm" className="mb-4 flex items-center gap-1.5 text-[13px]" data-testid="stopped-notice">
            <Info size={14} aria-hidden className="shrink-0" />
            Scan stopped, showing partial results. Run a full scan for complete analysis.
          </Card>
        )}
        <div className="mb-4 grid grid-cols-3 gap-4">
          <StatTile title="Total Cleanable Space" value={`${totals.sizeGb} GB`} caption="Across all categories" testId="tile-space" />
          <StatTile title="Potential CO₂ Savings" value={`${totals.co2Kg} kg`} caption="Annual reduction" testId="tile-co2" />
          <StatTile title="Items Found" value={totals.items} caption="Files and applications" testId="tile-items" />
        </div>
        <div className="mb-4 flex flex-wrap items-center gap-2.5">
          <button type="button" className={HEADER_BUTTON} onClick={() => setSelectedCards(new Set(cards.filter(isBulkCard).map((c) => c.id)))}>
            Select All
          </button>
          <button type="button" className={HEADER_BUTTON} onClick={() => setSelectedCards(new Set())}>
            Deselect All
          </button>
          {selected.length > 0 && (
            <>
              <span className="ml-auto text-[13px] text-white" data-testid="selected-line">
                Selected {`${selectedTotals.sizeGb} GB • ${selectedTotals.co2Kg} kg CO₂ • ${selectedTotals.items} items`}
              </span>
              <button type="button" className={`${FILLED_BUTTON} bg-action-green`} onClick={() => void cleanSelectedCards()}>
                Clean Selected
              </button>
            </>
          )}
        </div>
        <div className="grid grid-cols-[repeat(auto-fill,minmax(260px,1fr))] gap-4">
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
        onConfirm={(files, permanent) => void runCleanup(files, permanent)}
      />
    </div>
  );
}
