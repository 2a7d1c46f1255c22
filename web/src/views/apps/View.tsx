// The Apps view: every installed application with its size, its live draw and emissions over the
// last minute of CPU history, and a lifetime estimate; the five that used the most CPU; search, sort
// and pages; and starting an application's uninstall, after which the list is reloaded a few times.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { ChevronLeft, ChevronRight, ChevronsLeft, ChevronsRight, RefreshCw, Search, Trash2, Zap } from "lucide-react";
import { invoke, type InstalledApp } from "../../bridge/commands";
import { resolveGridIntensity } from "../../carbon/model";
import { Card } from "../../components/Card";
import { HoverTip, InfoTip } from "../../components/InfoTip";
import { LeafMark } from "../../components/LeafMark";
import { LoadingScreen } from "../../components/LoadingScreen";
import { RefreshButton } from "../../components/RefreshButton";
import { WHILE_WIDE, roomOf, useScrollsSideways } from "../../components/SidewaysScroll";
import { fitWidths } from "../../components/dataTable";
import { usePageOpensAtTop } from "../../hooks/usePageOpensAtTop";
import { usePolled } from "../../hooks/usePolled";
import { shareUnchanged } from "../../lib/shareUnchanged";
import {
  APPS_PAGE_SIZE,
  EMPTY_LIST,
  INITIAL_SORT,
  LIVE_WINDOW_NOTE,
  NAME_WIDTH,
  POLL_MS,
  PUBLISHER_WIDTH,
  SERIES_LOADS,
  SERIES_MS,
  actionOf,
  emptyTopText,
  filterPositions,
  formatAppSize,
  formatInstallDate,
  formatLifetimeCo2,
  formatLifetimeEnergy,
  formatLiveGramsPerHour,
  formatLiveMilliwatts,
  headerLabel,
  isLive,
  lifetimeMap,
  liveGramsPerHour,
  nextList,
  nextSort,
  pageButtons,
  pageCount,
  rowKeys,
  resizedWidth,
  showingLine,
  shownPage,
  sortBasis,
  sortPositions,
  sortsByLifetime,
  topSubtitle,
  totalsOf,
  type AppList,
  type SortKey,
  type SortState,
} from "./model";

const ACTIVE_HEADER = "rgba(30,203,119,0.12)";
const CELL = "overflow-hidden text-ellipsis whitespace-nowrap border-b border-white/8 px-1.5 py-2";
// Headers may wrap between words, so that the columns can be as narrow as their figures.
const HEAD = "border-b border-white/8 px-1.5 py-2 align-bottom";
/** Widths of the columns after "App Name" and "Publisher": each holds its widest figure and header word. */
const FIXED = { date: 86, size: 68, energy: 62, emissions: 72, lifetimeEnergy: 70, lifetimeCo2: 78, action: 92 } as const;
const FIXED_TOTAL = Object.values(FIXED).reduce((s, w) => s + w, 0);
// The two text columns give up room, down to their least, so that every column shows in the card.
const TEXT_COLUMNS = [
  { key: "name", min: 100, shrinks: true },
  { key: "publisher", min: 100, shrinks: true },
] as const;
const DISABLED_ACTION = "pointer-events-none rounded-[6px] border-none bg-white/10 px-1.5 py-1 text-[12px] text-white/50";
// While the table is wider than its card (the smallest window), the action column stays pinned at the
// card's right edge on a panel of its own, so every row's action shows without scrolling sideways.
// The card's 12 px padding lies inside its scrolling box: pinned 12 px further out, the column meets
// the box's edge and nothing scrolls past beside it.
const PINNED = "sticky -right-3 z-[1] border-l border-l-white/15 bg-[#0b1a3a]";

function PagerButton({
  onPress,
  disabled = false,
  tooltip,
  children,
}: {
  onPress: () => void;
  disabled?: boolean;
  tooltip: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={tooltip}
      aria-label={tooltip}
      disabled={disabled}
      onClick={onPress}
      className={`inline-flex items-center rounded-[8px] border border-white/12 bg-white/8 px-2 py-1.5 text-white ${
        disabled ? "cursor-not-allowed opacity-35" : "cursor-pointer"
      }`}
    >
      {children}
    </button>
  );
}

// What a row shows of its application. While the CPU history fills its first minute every
// application comes back from a load with a new window length, which no row shows.
const SHOWN: readonly (keyof InstalledApp)[] = ["name", "publisher", "install_date", "size_kb", "window_avg_mw", "window_cpu_seconds", "app_kind", "uninstall_string"];

type AppRowProps = { app: InstalledApp; energy: number; co2: number; gridG: number; pinAction: boolean; onUninstall: (app: InstalledApp) => void };

const sameRow = (a: AppRowProps, b: AppRowProps) =>
  a.energy === b.energy && a.co2 === b.co2 && a.gridG === b.gridG && a.pinAction === b.pinAction && a.onUninstall === b.onUninstall && SHOWN.every((k) => Object.is(a.app[k], b.app[k]));

/** One application's row. A load that changes nothing the row shows neither renders it again nor touches the page. */
const AppRow = memo(function AppRow({
  app: a,
  energy,
  co2,
  gridG,
  pinAction,
  onUninstall,
}: AppRowProps) {
  const live = isLive(a);
  // Dimmed, yet still readable at 4.5:1 on the card.
  const dim = live ? undefined : "rgba(255,255,255,0.85)";
  const action = actionOf(a);
  return (
    <tr data-testid="app-row" className="hover:bg-white/6">
      <td className={CELL} title={a.name}>
        {a.name}
      </td>
      <td className={CELL} title={a.publisher}>
        {a.publisher || "Not available"}
      </td>
      <td className={CELL}>{formatInstallDate(a.install_date)}</td>
      <td className={CELL}>{formatAppSize(a.size_kb)}</td>
      <td className={CELL} style={{ color: dim }}>
        {formatLiveMilliwatts(a.window_avg_mw)}
      </td>
      <td className={CELL} style={{ color: dim }}>
        {live ? formatLiveGramsPerHour(liveGramsPerHour(a.window_avg_mw ?? 0, gridG)) : "-"}
      </td>
      <td className={CELL}>{formatLifetimeEnergy(energy)}</td>
      <td className={CELL}>{formatLifetimeCo2(co2)}</td>
      <td className={`${CELL} ${pinAction ? PINNED : ""}`}>
        {action.kind === "system" && (
          <HoverTip text="Can't be uninstalled from Velmo" className="inline-block cursor-not-allowed">
            <button type="button" disabled className={DISABLED_ACTION}>
              System app
            </button>
          </HoverTip>
        )}
        {action.kind === "runtime" && (
          <HoverTip text="System runtime, managed by the system" className="inline-block cursor-not-allowed">
            <button type="button" disabled className={DISABLED_ACTION}>
              Runtime
            </button>
          </HoverTip>
        )}
        {action.kind === "uninstall" && (
          <button
            type="button"
            disabled={!action.enabled}
            title={action.enabled ? `Uninstall ${a.name}` : "No uninstaller available"}
            onClick={() => onUninstall(a)}
            className={`inline-flex items-center gap-1 rounded-[6px] border-none px-1.5 py-1 text-[12px] text-white ${
              action.enabled ? "cursor-pointer bg-[#0914C1]" : "cursor-not-allowed bg-white/10 text-white/50"
            }`}
          >
            <Trash2 size={12} /> Uninstall
          </button>
        )}
      </td>
    </tr>
  );
}, sameRow);

/**
 * Whether a load runs, kept outside the view's state: a load's start and end draw the Refresh button
 * alone, not the view with its table. Loads may overlap (the poll, Refresh, the series after an
 * uninstall); the button turns until the last one has ended.
 */
function createLoadCount() {
  let running = 0;
  const listeners = new Set<() => void>();
  const tell = () => listeners.forEach((l) => l());
  return {
    start() {
      running += 1;
      if (running === 1) tell();
    },
    end() {
      running -= 1;
      if (running === 0) tell();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    busy: () => running > 0,
  };
}
type LoadCount = ReturnType<typeof createLoadCount>;

function LoadRefreshButton({ loads, onPress }: { loads: LoadCount; onPress: () => void }) {
  const refreshing = useSyncExternalStore(loads.subscribe, loads.busy);
  return <RefreshButton onPress={onPress} refreshing={refreshing} />;
}


export function AppsView() {
  // A reload keeps every record that holds the same data, and each part of the list that the search,
  // the sort and the lifetime figures read stays as it was until a field it reads changes. A load
  // that changes nothing renders nothing at all.
  const [list, setList] = useState<AppList>(EMPTY_LIST);
  const kept = useRef(EMPTY_LIST);
  const apps = list.apps;
  const [loads] = useState(createLoadCount);
  const [loadedOnce, setLoadedOnce] = useState(false);
  const firstLoadDone = useRef(false);
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<SortState>(INITIAL_SORT);
  const [page, setPage] = useState(0);
  const [gridG, setGridG] = useState(() => resolveGridIntensity().gPerKwh);
  const [uninstallTarget, setUninstallTarget] = useState<InstalledApp | null>(null);
  const [launching, setLaunching] = useState(false);
  const [launchedName, setLaunchedName] = useState<string | null>(null);
  const [widths, setWidths] = useState({ name: NAME_WIDTH, publisher: PUBLISHER_WIDTH });

  const mounted = useRef(true);
  const tableBox = useRef<HTMLDivElement>(null);
  const tableWide = useScrollsSideways(tableBox, loadedOnce);
  const series = useRef<ReturnType<typeof setInterval> | null>(null);

  const load = useCallback(async () => {
    loads.start();
    try {
      const answer: unknown = await invoke("get_installed_apps");
      if (!Array.isArray(answer)) throw new Error(`get_installed_apps answered ${typeof answer}, not a list`);
      if (mounted.current) {
        const next = nextList(kept.current, shareUnchanged(kept.current.apps, answer as InstalledApp[]));
        if (next !== kept.current) {
          kept.current = next;
          setList(next);
        }
      }
    } catch (e) {
      console.error("Failed to load installed apps:", e);
    } finally {
      loads.end();
      if (mounted.current && !firstLoadDone.current) {
        firstLoadDone.current = true;
        setLoadedOnce(true);
      }
    }
  }, [loads]);

  const stopSeries = useCallback(() => {
    if (series.current !== null) clearInterval(series.current);
    series.current = null;
  }, []);

  useEffect(() => {
    mounted.current = true;
    invoke("begin_cpu_sampling").catch((e) => console.error("begin_cpu_sampling failed:", e));
    setGridG(resolveGridIntensity().gPerKwh);
    return () => {
      mounted.current = false;
      stopSeries();
    };
  }, [stopSeries]);

  // The first load at mount, then every 10 s while the window is shown.
  usePolled(load, POLL_MS);

  const startSeries = useCallback(() => {
    stopSeries();
    let loads = 0;
    series.current = setInterval(() => {
      loads += 1;
      // A hidden window answers no poll; the series still ends on time.
      if (document.visibilityState !== "hidden") void load();
      if (loads >= SERIES_LOADS) {
        stopSeries();
        setLaunchedName(null);
      }
    }, SERIES_MS);
  }, [load, stopSeries]);

  // Positions into the list: valid in every part of it, since a part is kept only while the same
  // application stands at each position. Only the page shown is taken out of the current answer.
  const lifetime = useMemo(() => lifetimeMap(list.sized, gridG), [list.sized, gridG]);
  const filtered = useMemo(() => filterPositions(list.listed, search), [list.listed, search]);
  const basis = sortBasis(list, sort);
  const sortLifetime = sortsByLifetime(sort) ? lifetime : null;
  const sorted = useMemo(() => sortPositions(basis, filtered, sort, sortLifetime ?? new Map()), [basis, filtered, sort, sortLifetime]);
  const totals = useMemo(() => totalsOf(apps, lifetime), [apps, lifetime]);
  const pages = pageCount(sorted.length);
  const current = shownPage(page, pages);
  const rows = sorted.slice(current * APPS_PAGE_SIZE, (current + 1) * APPS_PAGE_SIZE).map((i) => apps[i]);
  const keys = rowKeys(rows);
  usePageOpensAtTop(tableBox, current);

  const onSort = (key: SortKey) => {
    setSort((s) => nextSort(s, key));
    setPage(0);
  };

  const confirmUninstall = async () => {
    const target = uninstallTarget;
    if (!target) return;
    setLaunching(true);
    console.log("Uninstalling:", target.name);
    console.log("Command:", target.uninstall_string);
    try {
      await invoke("uninstall_app", { uninstallString: target.uninstall_string });
      console.log("Uninstaller launched for:", target.name);
      if (mounted.current) {
        setLaunchedName(target.name);
        startSeries();
      }
    } catch (e) {
      console.error("Uninstall failed for", target.name, e);
    } finally {
      if (mounted.current) {
        setUninstallTarget(null);
        setLaunching(false);
      }
    }
  };

  const startResize = (key: "name" | "publisher", startX: number) => {
    const startWidth = widths[key];
    const move = (e: MouseEvent) => setWidths((w) => ({ ...w, [key]: resizedWidth(startWidth, e.clientX - startX) }));
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  // The first time the table shows, the default widths of the two text columns are fitted to the card.
  useLayoutEffect(() => {
    const room = tableBox.current ? roomOf(tableBox.current) : 0;
    if (!loadedOnce || room <= 0) return;
    setWidths((w) => (w.name === NAME_WIDTH && w.publisher === PUBLISHER_WIDTH ? fitWidths(TEXT_COLUMNS, w, room - FIXED_TOTAL) : w));
  }, [loadedOnce]);

  if (!loadedOnce) return <LoadingScreen title="Apps Review" message="Loading installed apps..." />;

  const header = (label: string, key: SortKey | null, opts: { note?: boolean; resize?: "name" | "publisher"; width?: number; pinned?: boolean } = {}) => {
    const active = key !== null && sort.key === key;
    return (
      <th
        className={`${HEAD} ${opts.pinned ? PINNED : "relative"} text-left font-semibold`}
        style={{ width: opts.width, background: active ? ACTIVE_HEADER : undefined }}
      >
        {key !== null ? (
          <span role="button" className="cursor-pointer" onClick={() => onSort(key)}>
            {headerLabel(label, sort, key)}
          </span>
        ) : (
          label
        )}
        {opts.note && (
          <>
            {" "}
            <InfoTip text={LIVE_WINDOW_NOTE} size={12} />
          </>
        )}
        {opts.resize && (
          <span
            data-testid={`resize-${opts.resize}`}
            onMouseDown={(e) => {
              e.preventDefault();
              startResize(opts.resize!, e.clientX);
            }}
            className="absolute top-0 right-0 bottom-0 w-1 cursor-col-resize hover:bg-brand-green"
          />
        )}
      </th>
    );
  };

  const w = totals.windowSeconds;
  const h = totals.windowRounded;

  return (
    <div className="text-white">
      <div className="mb-5 flex items-center gap-3">
        <LeafMark size={20} motion="static" />
        <div className="flex-1">
          <h1 className="m-0 text-[24px] font-bold">Apps Review</h1>
          <div className="mt-0.5 text-[13px] text-white/70">Review installed applications and their storage impact</div>
        </div>
        <LoadRefreshButton loads={loads} onPress={() => void load()} />
      </div>

      <div className="mb-4 grid grid-cols-3 gap-4">
        <Card pad="md">
          <div className="text-[13px] text-white/70">Total Apps</div>
          <div data-testid="total-apps" className="mt-1 text-[26px] font-bold">
            {totals.count.toLocaleString()}
          </div>
        </Card>
        <Card pad="md">
          <div className="text-[13px] text-white/70">Total Size</div>
          <div data-testid="total-size" className="mt-1 text-[26px] font-bold">
            {formatAppSize(totals.sizeKb)}
          </div>
        </Card>
        <Card pad="md">
          <div className="text-[13px] text-white/70">Lifetime Footprint</div>
          <div data-testid="lifetime-footprint" className="mt-1 text-[26px] font-bold">
            {formatLifetimeCo2(totals.co2Kg)}
          </div>
        </Card>
      </div>

      <Card pad="md" className="mb-4" data-testid="top-energy">
        <div className="text-[16px] font-bold">Top Energy Users</div>
        <div className="mb-2 text-[12px] text-white/75">{topSubtitle(w, h)}</div>
        {totals.top.length === 0 ? (
          <div className="py-2 text-[13px] text-white/75">{emptyTopText(w, h)}</div>
        ) : (
          <div className="text-[13px]">
            <div className="grid grid-cols-[1fr_140px_160px] gap-2 border-b border-white/10 pb-1 font-semibold text-white/80">
              <span>App</span>
              <span className="inline-flex items-center gap-1">
                Live Energy <InfoTip text={LIVE_WINDOW_NOTE} size={12} />
              </span>
              <span className="inline-flex items-center gap-1">
                Live Emissions <InfoTip text={LIVE_WINDOW_NOTE} size={12} />
              </span>
            </div>
            {totals.top.map((t, i) => (
              <div key={`${t.name}-${i}`} data-testid="top-row" className="grid grid-cols-[1fr_140px_160px] items-center gap-2 py-1">
                <span className="flex min-w-0 items-center gap-1.5">
                  <Zap size={14} className="shrink-0 text-brand-green" />
                  <span className="overflow-hidden text-ellipsis whitespace-nowrap">{t.name}</span>
                </span>
                <span>{formatLiveMilliwatts(t.mw)} mW</span>
                <span>{formatLiveGramsPerHour(liveGramsPerHour(t.mw, gridG))} gCO2/h</span>
              </div>
            ))}
          </div>
        )}
      </Card>

      <div className="relative mb-3 w-1/2 max-w-[480px]">
        <Search size={14} className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-white/60" />
        <input
          type="text"
          value={search}
          placeholder="Search apps..."
          aria-label="Search apps"
          onChange={(e) => {
            setSearch(e.target.value);
            setPage(0);
          }}
          className="w-full rounded-[8px] border border-white/20 bg-white/8 py-2 pr-3 pl-8 text-[13px] text-white placeholder:text-white/50"
        />
      </div>

      {launchedName !== null && (
        <div data-testid="uninstall-banner" className="mb-3 flex items-center gap-2 rounded-[8px] border border-brand-green/50 bg-brand-green/15 px-3 py-2 text-[13px]">
          <RefreshCw size={14} className="animate-spin" />
          <span className="flex-1">
            Uninstaller launched for <b>{launchedName}</b>. Auto-refreshing list...
          </span>
          <button
            type="button"
            className="cursor-pointer rounded-[6px] border border-white/25 bg-white/10 px-2 py-1 text-white"
            onClick={() => {
              stopSeries();
              setLaunchedName(null);
              void load();
            }}
          >
            Refresh Now
          </button>
          <button
            type="button"
            aria-label="Close"
            className="cursor-pointer border-none bg-transparent px-1 text-white"
            onClick={() => {
              stopSeries();
              setLaunchedName(null);
            }}
          >
            x
          </button>
        </div>
      )}

      <div data-testid="showing" className="mb-2 text-[13px] text-white/70">
        {showingLine(current, sorted.length, apps.length)}
      </div>

      <Card pad="sm" ref={tableBox} className={`overflow-x-auto ${tableWide ? WHILE_WIDE : ""}`}>
        <table className="w-full table-fixed border-collapse text-[12px]" style={{ minWidth: widths.name + widths.publisher + FIXED_TOTAL }}>
          <thead>
            <tr>
              {header("App Name", "name", { resize: "name", width: widths.name })}
              {header("Publisher", null, { resize: "publisher", width: widths.publisher })}
              {header("Date Installed", "date", { width: FIXED.date })}
              {header("Size", "size", { width: FIXED.size })}
              {header("Live Energy (mW)", "energy", { note: true, width: FIXED.energy })}
              {header("Live Emissions (gCO2/h)", "emissions", { note: true, width: FIXED.emissions })}
              {header("Lifetime Energy", "lifetime_energy", { width: FIXED.lifetimeEnergy })}
              {header("Lifetime Emissions", "lifetime_co2", { width: FIXED.lifetimeCo2 })}
              {header("Action", null, { width: FIXED.action, pinned: tableWide })}
            </tr>
          </thead>
          <tbody>
            {rows.length === 0 ? (
              <tr>
                <td colSpan={9} className="p-4 text-center text-white/70">
                  {search !== "" ? "No apps match your search" : "No installed apps found"}
                </td>
              </tr>
            ) : (
              rows.map((a, i) => {
                const lt = lifetime.get(a.name);
                return (
                  <AppRow key={keys[i]} app={a} energy={lt?.energy ?? 0} co2={lt?.co2 ?? 0} gridG={gridG} pinAction={tableWide} onUninstall={setUninstallTarget} />
                );
              })
            )}
          </tbody>
        </table>
      </Card>

      {sorted.length > 0 && pages > 1 && (
        <div data-testid="pager" className="mt-3 flex items-center justify-center gap-1.5 text-[13px]">
          <PagerButton tooltip="First page" disabled={current === 0} onPress={() => setPage(0)}>
            <ChevronsLeft size={14} />
          </PagerButton>
          <PagerButton tooltip="Previous page" disabled={current === 0} onPress={() => setPage(current - 1)}>
            <ChevronLeft size={14} />
          </PagerButton>
          {pageButtons(current, pages).map((p, i) =>
            p === "..." ? (
              <span key={`gap-${i}`} className="px-1 text-white/70">
                ...
              </span>
            ) : (
              <button
                key={p}
                type="button"
                onClick={() => setPage(p)}
                data-current={p === current ? "true" : undefined}
                className={`min-w-[30px] cursor-pointer rounded-[8px] border px-2 py-1.5 ${
                  p === current ? "border-[#1ECB77] bg-[#1ECB77] font-bold text-[#0b1020]" : "border-white/12 bg-white/8 text-white"
                }`}
              >
                {p + 1}
              </button>
            ),
          )}
          <PagerButton tooltip="Next page" disabled={current === pages - 1} onPress={() => setPage(current + 1)}>
            <ChevronRight size={14} />
          </PagerButton>
          <PagerButton tooltip="Last page" disabled={current === pages - 1} onPress={() => setPage(pages - 1)}>
            <ChevronsRight size={14} />
          </PagerButton>
        </div>
      )}

      {uninstallTarget && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 backdrop-blur-sm" data-testid="uninstall-dialog">
          <div role="dialog" aria-label={`Uninstall ${uninstallTarget.name}?`} className="w-[420px] rounded-[16px] border border-white/12 bg-dialog p-6 text-white">
            <h2 className="m-0 mb-2 text-[18px] font-bold">Uninstall {uninstallTarget.name}?</h2>
            <p className="m-0 mb-5 text-[13px] text-white/80">
              This will remove the application from your computer. The app's own uninstaller will be launched.
            </p>
            <div className="flex justify-end gap-2">
              <button
                type="button"
                disabled={launching}
                onClick={() => setUninstallTarget(null)}
                className="cursor-pointer rounded-[8px] border border-white/25 bg-white/10 px-4 py-2 text-white disabled:cursor-not-allowed disabled:opacity-50"
              >
                Cancel
              </button>
              <button
                type="button"
                disabled={launching}
                onClick={() => void confirmUninstall()}
                className={`rounded-[8px] border-none px-4 py-2 font-semibold text-white ${
                  launching ? "cursor-not-allowed bg-gray-500" : "cursor-pointer bg-[#ef4444]"
                }`}
              >
                {launching ? "Launching..." : "Uninstall"}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
