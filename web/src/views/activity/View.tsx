// The Activity view: what runs on the machine and what starts with it. The week's uptime from the
// daily snapshots merged with the account's hosted rows (today's snapshot is uploaded), the running
// applications and background processes grouped by name with their power and emissions, and the
// startup programs with a recommendation and a switch. Polls pause while the window is hidden.

import { memo, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { ArrowDown, ArrowUp, ArrowUpDown, ChevronDown, ChevronRight, Info, Shield, X, XCircle } from "lucide-react";
import { invoke, type CommandName, type DailySnapshot, type SleepHibernateStats } from "../../bridge/commands";
import { STARTUP_DISABLE_CO2_KG, gridKgPerKwh, resolveGridIntensity } from "../../carbon/model";
import { recordCarbonSaving } from "../../carbon/savings";
import { Card } from "../../components/Card";
import { ErrorBanner } from "../../components/ErrorBanner";
import { HoverTip } from "../../components/InfoTip";
import { LeafMark } from "../../components/LeafMark";
import { LoadingScreen } from "../../components/LoadingScreen";
import { RefreshButton } from "../../components/RefreshButton";
import { useHeldWhilePointerIn } from "../../hooks/useHeldWhilePointerIn";
import { usePolled } from "../../hooks/usePolled";
import { useSharedState } from "../../hooks/useSharedState";
import { sessionUserId } from "../../hosted/auth";
import { fetchDailyStatsSince, upsertDailyStats } from "../../hosted/dailyStats";
import { weekStartDateKey } from "../../hosted/dates";
import {
  DETAILED_POLL_MS,
  DISABLED_NOTICE,
  NOTICE_MS,
  POWER_POLL_MS,
  SYSTEM_PROCESS_NAMES,
  activityDisplayName,
  capitalizeFirst,
  chartDays,
  groupDetailedProcesses,
  groupLiveProcesses,
  groupPower,
  memoryText,
  mergeWeekly,
  nextSortState,
  parseStartupPrograms,
  rowAsSnapshot,
  shortLocation,
  sleepFields,
  snapshotToUpload,
  sortGroups,
  sortStartup,
  startupRecommendation,
  startupRow,
  sumMemory,
  uptimeBarPx,
  uptimeSummary,
  type ProcessColumn,
  type ProcessGroup,
  type SortState,
  type StartupColumn,
  type StartupRecord,
} from "./model";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** A command whose reply is a text holding JSON; a reply that does not parse counts as an empty list. */
async function parsedOrEmpty(name: CommandName): Promise<unknown> {
  try {
    return await invoke(name as "get_detailed_processes");
  } catch (e) {
    if (e instanceof SyntaxError || (e instanceof Error && e.message.includes("not a JSON text"))) return [];
    throw e;
  }
}

/** The memory reading: used and total GB when both are present, and the uptime (0 on any failure). */
async function memoryReading(): Promise<{ memory: { usedGb: number; totalGb: number } | null; uptime: number }> {
  try {
    const m = (await invoke("get_live_system_metrics")) as unknown as Record<string, unknown>;
    const mem = (m?.memory ?? {}) as Record<string, unknown>;
    const used = mem.used_gb;
    const total = mem.total_gb;
    const uptime = typeof m?.uptime_seconds === "number" ? m.uptime_seconds : 0;
    return { memory: typeof used === "number" && typeof total === "number" ? { usedGb: used, totalGb: total } : null, uptime };
  } catch {
    return { memory: null, uptime: 0 };
  }
}

// The red and the amber of heavy memory use, lightened (hue kept) until they read at 4.5:1 on the cards.
const HEAVY_MEMORY = "#FAC8C8";
const BUSY_MEMORY = "#FACE83";
const HEAD = "px-1 py-2 text-left align-bottom text-[12px] font-semibold text-white/85";
/** A cell; a name or a path is cut with an ellipsis at its column's width. */
const TD = "px-1 py-2";
const CUT = "overflow-hidden px-1 py-2 text-ellipsis whitespace-nowrap";

/**
 * Classes of the columns after the name, each wide enough for its widest figure and header word: the
 * first width in a narrow card (the smallest window), the second from a card 540 px wide. Headers
 * wrap between words, so every column and the action at the row's end show without scrolling sideways.
 */
function Cols({ widths }: { widths: readonly string[] }) {
  return (
    <colgroup>
      <col />
      {widths.map((w, i) => (
        <col key={i} className={w} />
      ))}
    </colgroup>
  );
}

// CPU %, Energy, Emissions, Memory, Status, Action.
const APP_COLUMNS = ["w-[54px] @min-[540px]:w-[58px]", "w-[52px] @min-[540px]:w-[70px]", "w-[68px] @min-[540px]:w-[88px]", "w-[58px] @min-[540px]:w-[78px]", "w-[68px] @min-[540px]:w-[72px]", "w-[46px] @min-[540px]:w-[50px]"];
// Qty, Memory, CPU %, Energy, Emissions, Action.
const BACKGROUND_COLUMNS = ["w-[40px] @min-[540px]:w-[52px]", "w-[58px] @min-[540px]:w-[78px]", "w-[54px] @min-[540px]:w-[58px]", "w-[52px] @min-[540px]:w-[70px]", "w-[68px] @min-[540px]:w-[88px]", "w-[52px] @min-[540px]:w-[58px]"];
// Recommendation, Action (after the name, the command and the location, which share the rest).
const STARTUP_COLUMNS = ["w-[80px] @min-[540px]:w-[130px]", "w-[76px]"];

const ARROW = "inline-block align-[-1px]";
function SortArrow({ active, direction }: { active: boolean; direction: "asc" | "desc" | null }) {
  if (!active || !direction) return <ArrowUpDown size={12} className={`${ARROW} opacity-40`} aria-hidden />;
  return direction === "asc" ? <ArrowUp size={12} className={ARROW} aria-hidden /> : <ArrowDown size={12} className={ARROW} aria-hidden />;
}

function Th<C extends string>({ label, column, sort, onSort }: { label: string; column?: C; sort?: SortState<C>; onSort?: (c: C) => void }) {
  if (!column || !sort || !onSort) return <th className={HEAD}>{label}</th>;
  const active = sort.column === column;
  return (
    <th className={HEAD} aria-sort={active && sort.direction ? (sort.direction === "asc" ? "ascending" : "descending") : "none"}>
      {/* The arrow flows as a word of its own, so in a narrow column it takes a line rather than width. */}
      <button type="button" onClick={() => onSort(column)} className="cursor-pointer border-none bg-transparent p-0 text-left text-[12px] font-semibold text-white/85">
        {label} <SortArrow active={active} direction={active ? sort.direction : null} />
      </button>
    </th>
  );
}

function Section({
  title,
  subtitle,
  badge,
  open,
  onToggle,
  extra,
  children,
  testId,
}: {
  title: string;
  subtitle: string;
  badge?: string;
  open: boolean;
  onToggle: () => void;
  extra?: ReactNode;
  children: ReactNode;
  testId: string;
}) {
  return (
    <Card data-testid={testId} className="relative">
      <div className="flex items-center gap-3">
        <button type="button" aria-expanded={open} onClick={onToggle} className="flex flex-1 cursor-pointer items-center gap-2 border-none bg-transparent p-0 text-left text-white">
          {open ? <ChevronDown size={18} aria-hidden /> : <ChevronRight size={18} aria-hidden />}
          <span>
            <span className="block text-[17px] font-bold">{title}</span>
            <span className="block text-[12px] text-white/80">{subtitle}</span>
          </span>
        </button>
        {extra}
        {badge && <span className="rounded-chip bg-white/12 px-2.5 py-1 text-[12px]">{badge}</span>}
      </div>
      {open && <SectionBody>{children}</SectionBody>}
    </Card>
  );
}

/** A section's open body: the container whose width picks its table's column widths. */
function SectionBody({ children }: { children: ReactNode }) {
  return <div className="@container mt-3">{children}</div>;
}

function StopButton({ group, ending, onStop, tip }: { group: ProcessGroup; ending: boolean; onStop: () => void; tip: string }) {
  return (
    <button
      type="button"
      title={tip}
      aria-label={`${tip} ${group.name}`}
      onClick={(e) => {
        e.stopPropagation();
        if (!ending) onStop();
      }}
      className={`inline-flex size-7 cursor-pointer items-center justify-center rounded-[6px] border-none text-white ${ending ? "bg-gray-500" : "bg-[#1d4ed8]"}`}
    >
      {ending ? "..." : <X size={14} aria-hidden />}
    </button>
  );
}

function Dialog({ label, onClose, children }: { label: string; onClose: () => void; children: ReactNode }) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-label={label} className="w-[420px] rounded-card border border-white/15 bg-[#0b1a3a] p-6 text-white shadow-xl">
        {children}
      </div>
    </div>
  );
}

const cpuCell = (g: ProcessGroup) => `${g.cpuPercent.toFixed(2)}%`;
const memCell = (g: ProcessGroup) => g.totalMemoryMB.toLocaleString(undefined, { minimumFractionDigits: 1, maximumFractionDigits: 1 });

// The rows are memoised on what they show: the 5 s power poll gives every row a new draw, yet most
// processes use no CPU, so their figures stay as they were and their rows are left alone.

/** A running application's row, and its details under it when expanded. */
const AppRow = memo(function AppRow({
  group: g,
  rowKey,
  power,
  expanded,
  ending,
  onToggle,
  onStop,
}: {
  group: ProcessGroup;
  rowKey: string;
  power: { milliwatts: string; gramsPerHour: string };
  expanded: boolean;
  ending: boolean;
  onToggle: (key: string) => void;
  onStop: (g: ProcessGroup) => void;
}) {
  return (
    <>
      <tr data-testid="app-row" className="cursor-pointer border-t border-white/8 hover:bg-white/5" onClick={() => onToggle(rowKey)}>
        <td className={CUT} title={activityDisplayName(g)}>
          {activityDisplayName(g)}
        </td>
        <td className={TD}>{cpuCell(g)}</td>
        <td className={TD}>{power.milliwatts}</td>
        <td className={TD}>{power.gramsPerHour}</td>
        <td className={TD} style={{ color: g.totalMemoryMB > 1024 ? HEAVY_MEMORY : undefined }}>
          {memCell(g)}
        </td>
        <td className={TD}>
          <span className="rounded-chip bg-brand-green/20 px-2 py-0.5 text-[11px]">Running</span>
        </td>
        <td className={TD}>
          <StopButton group={g} ending={ending} tip="Stop application" onStop={() => onStop(g)} />
        </td>
      </tr>
      {expanded && (
        <tr data-testid="app-details">
          <td colSpan={7} className="bg-white/5 p-3 text-[12px] [overflow-wrap:anywhere]">
            <div>Path: {g.path || "N/A"}</div>
            <div>Publisher: {g.company || "Unknown"}</div>
            <div>Instances: {g.count}</div>
            {g.windowTitle && <div>Window: {g.windowTitle}</div>}
          </td>
        </tr>
      )}
    </>
  );
}, samePowerRow);

/** A background process's row. */
const BackgroundRow = memo(function BackgroundRow({
  group: g,
  power,
  ending,
  onStop,
}: {
  group: ProcessGroup;
  power: { milliwatts: string; gramsPerHour: string };
  ending: boolean;
  onStop: (g: ProcessGroup) => void;
}) {
  return (
    <tr data-testid="background-row" className="border-t border-white/8">
      <td className={CUT} title={activityDisplayName(g)}>
        {activityDisplayName(g)}
      </td>
      <td className={TD}>{g.count > 1 ? `x${g.count}` : "1"}</td>
      <td className={TD} style={{ color: g.totalMemoryMB > 300 ? BUSY_MEMORY : undefined }}>
        {memCell(g)}
      </td>
      <td className={TD}>{cpuCell(g)}</td>
      <td className={TD}>{power.milliwatts}</td>
      <td className={TD}>{power.gramsPerHour}</td>
      <td className={TD}>
        {SYSTEM_PROCESS_NAMES.has(g.name.toLowerCase()) ? (
          <span className="text-[12px] text-white/60">System</span>
        ) : (
          <StopButton group={g} ending={ending} tip="Stop process" onStop={() => onStop(g)} />
        )}
      </td>
    </tr>
  );
}, samePowerRow);

/** Row props are equal when each is the same, the power compared by its two texts. */
function samePowerRow<P extends { power: { milliwatts: string; gramsPerHour: string } }>(a: P, b: P): boolean {
  for (const k of Object.keys(a) as (keyof P)[]) {
    if (k === "power") continue;
    if (a[k] !== b[k]) return false;
  }
  return a.power.milliwatts === b.power.milliwatts && a.power.gramsPerHour === b.power.gramsPerHour;
}

/**
 * One reading of what runs: both lists, the memory figures read with them and the time of day it
 * was taken. The summary cards and the tables all show the same reading, never parts of two.
 */
interface ProcessReading {
  apps: ProcessGroup[];
  background: ProcessGroup[];
  memory: { usedGb: number; totalGb: number } | null;
  at: string | null;
}
const NO_READING: ProcessReading = { apps: [], background: [], memory: null, at: null };

/** Where the live lists start in the view, in window coordinates. */
function listsTop(view: HTMLElement): number {
  return view.querySelector('[data-testid="section-apps"]')?.getBoundingClientRect().top ?? Infinity;
}

export function ActivityView() {
  const mounted = useRef(true);
  // Polled readings keep their unchanged groups, so a poll that changes nothing renders nothing.
  const [reading, setReading] = useSharedState<ProcessReading>(NO_READING);
  // The newest reading taken, which may wait to be shown while the pointer is over the lists.
  const newest = useRef<ProcessReading>(NO_READING);
  const { pointerIn: pointerOverLists, whenPointerOut, waiting: readingWaits } = useHeldWhilePointerIn();
  const noticeSeq = useRef(0);
  const [startupPrograms, setStartupPrograms] = useSharedState<StartupRecord[]>([]);
  const [weekly, setWeekly] = useState<DailySnapshot[]>([]);
  const [sleepStats, setSleepStats] = useState<SleepHibernateStats | null>(null);
  const [cpuWatts, setCpuWatts] = useSharedState(0);
  const [loading, setLoading] = useState(true);
  const [startupLoading, setStartupLoading] = useState(true);
  const [ready, setReady] = useState(false);
  const [errorTextShown, setErrorText] = useState<string | null>(null);
  const [appSort, setAppSort] = useState<SortState<ProcessColumn>>({ column: "memory", direction: "desc" });
  const [backgroundSort, setBackgroundSort] = useState<SortState<ProcessColumn>>({ column: "memory", direction: "desc" });
  const [startupSort, setStartupSort] = useState<SortState<StartupColumn>>({ column: null, direction: null });
  const [expandedApp, setExpandedApp] = useState<string | null>(null);
  const [endingPids, setEndingPids] = useState<Set<number>>(new Set());
  const [endTarget, setEndTarget] = useState<ProcessGroup | null>(null);
  const [endError, setEndError] = useState("");
  const [startupTarget, setStartupTarget] = useState<string | null>(null);
  const [startupAction, setStartupAction] = useState<"disable" | "enable">("disable");
  const [startupWorking, setStartupWorking] = useState(false);
  const [startupError, setStartupError] = useState("");
  const [disabledSinceMount, setDisabledSinceMount] = useState<Set<string>>(new Set());
  const [disabledNotice, setDisabledNotice] = useState("");
  const [appsOpen, setAppsOpen] = useState(true);
  const [backgroundOpen, setBackgroundOpen] = useState(false);
  const [startupOpen, setStartupOpen] = useState(true);
  const [startupInfoOpen, setStartupInfoOpen] = useState(false);
  const toggleApp = useCallback((key: string) => setExpandedApp((x) => (x === key ? null : key)), []);
  const askToStop = useCallback((g: ProcessGroup) => {
    setEndTarget(g);
    setEndError("");
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  /**
   * Takes a new reading (the memory figures of the last one stay when it has none). A reading that
   * changes the lists' rows moves everything below them, so while the pointer is over the lists it
   * waits until the pointer leaves them.
   */
  const takeReading = useCallback(
    (lists: { apps: ProcessGroup[]; background: ProcessGroup[] }, memory: ProcessReading["memory"]) => {
      const next = { ...lists, memory: memory ?? newest.current.memory, at: new Date().toLocaleTimeString() };
      newest.current = next;
      whenPointerOut("reading", () => setReading(next));
    },
    [whenPointerOut, setReading],
  );

  const loadStartup = useCallback(async () => {
    const parsed = await parsedOrEmpty("get_startup_programs");
    if (mounted.current) setStartupPrograms(parseStartupPrograms(parsed));
  }, []);

  /** The detailed process list and the memory reading, optionally with the startup programs. */
  const loadDetailed = useCallback(async (withStartup: boolean) => {
    const [parsed, memory, startup] = await Promise.all([
      parsedOrEmpty("get_detailed_processes"),
      memoryReading(),
      withStartup ? parsedOrEmpty("get_startup_programs") : Promise.resolve(undefined),
    ]);
    if (!mounted.current) return;
    takeReading(groupDetailedProcesses(parsed, memory.uptime), memory.memory);
    if (withStartup) setStartupPrograms(parseStartupPrograms(startup));
  }, [takeReading]);

  /** The first load's and Refresh's detailed load: errors go to the banner. */
  const detailedLoad = useCallback(async () => {
    setStartupLoading(true);
    let ok = true;
    try {
      await loadDetailed(true);
    } catch (e) {
      ok = false;
      if (mounted.current) setErrorText(errorText(e));
    } finally {
      if (mounted.current) {
        setLoading(false);
        setStartupLoading(false);
      }
    }
    return ok;
  }, [loadDetailed]);

  const upload = useCallback(async (snapshot: DailySnapshot, sleep: SleepHibernateStats | null) => {
    const userId = await sessionUserId();
    if (!userId) return;
    let deviceName = "Unknown Device";
    try {
      await invoke("get_system_info"); // holds no device name on this system
    } catch {
      deviceName = "Unknown Device";
    }
    await upsertDailyStats({
      date: snapshot.date,
      device_name: deviceName,
      uptime_hours: snapshot.uptime_hours,
      total_memory_gb: snapshot.total_memory_gb,
      used_memory_gb: snapshot.used_memory_gb,
      top_apps: snapshot.top_apps,
      top_background: snapshot.top_background,
      total_co2_grams: snapshot.total_co2_grams,
      snapshot_time: snapshot.snapshot_time,
      ...sleepFields(sleep),
    });
  }, []);

  const loadWeeklyActivity = useCallback(async () => {
    if (!mounted.current) return;
    let local: DailySnapshot[];
    let sleep: SleepHibernateStats;
    try {
      await invoke("backfill_weekly_uptime");
      await invoke("save_daily_snapshot");
      [local, sleep] = await Promise.all([invoke("get_weekly_snapshots"), invoke("get_sleep_hibernate_stats")]);
    } catch {
      return; // the chart and the banner keep what they showed
    }
    if (!mounted.current) return;
    setSleepStats(sleep);
    const today = snapshotToUpload(local, new Date());
    if (today) upload(today, sleep).catch(() => undefined);
    let hostedRows: DailySnapshot[] = [];
    try {
      const userId = await sessionUserId();
      if (userId) {
        const { data, error } = await fetchDailyStatsSince(userId, weekStartDateKey());
        if (!error && data) hostedRows = data.map((r) => rowAsSnapshot(r as unknown as Record<string, unknown>));
      }
    } catch {
      hostedRows = [];
    }
    if (mounted.current) setWeekly(mergeWeekly(local, hostedRows));
  }, [upload]);

  // The first load: the quick live list, then the detailed load and the week together.
  useEffect(() => {
    (async () => {
      try {
        const grouped = groupLiveProcesses(await parsedOrEmpty("get_live_processes"));
        if (mounted.current) {
          takeReading(grouped, null);
          setLoading(false);
        }
      } catch {
        // the detailed load follows anyway
      }
      await Promise.allSettled([detailedLoad(), loadWeeklyActivity()]);
      if (mounted.current) setReady(true);
    })();
  }, [detailedLoad, loadWeeklyActivity, takeReading]);

  // The 30 s poll of the detailed list. The poll's call at mount is the first load's, which already
  // reads the list; a call when the window is shown again later does run.
  const mountedAt = useRef(Date.now());
  usePolled(async () => {
    if (Date.now() - mountedAt.current < 1000) return;
    try {
      await loadDetailed(false);
    } catch {
      // the poll fails silently
    }
  }, DETAILED_POLL_MS);

  usePolled(async () => {
    try {
      const r = (await invoke("get_cpu_realtime_watts")) as unknown as Record<string, unknown> | null;
      const w = r?.current_watts;
      if (mounted.current) setCpuWatts(typeof w === "number" ? w : 0);
    } catch {
      // keep the last reading
    }
  }, POWER_POLL_MS);

  const refresh = () => {
    setLoading(true);
    setErrorText(null);
    detailedLoad().then((ok) => {
      if (ok) loadWeeklyActivity().catch(() => undefined);
    });
  };

  const refreshStartup = () => {
    setStartupLoading(true);
    loadStartup()
      .catch((e) => mounted.current && setErrorText(errorText(e)))
      .finally(() => mounted.current && setStartupLoading(false));
  };

  const openStartupDialog = (name: string, action: "disable" | "enable") => {
    setStartupTarget(name);
    setStartupAction(action);
    setStartupError("");
  };

  const confirmToggle = async () => {
    if (!startupTarget) return;
    const name = startupTarget;
    const action = startupAction;
    setStartupWorking(true);
    setStartupError("");
    try {
      const answer = await invoke("toggle_startup_program", { name, enabled: action === "enable" });
      console.log("[Startup] toggle_startup_program response:", answer);
      if (!mounted.current) return;
      if (action === "disable") {
        setDisabledSinceMount((s) => new Set(s).add(name));
        recordCarbonSaving({
          source: "startup",
          co2GramsSaved: STARTUP_DISABLE_CO2_KG * 1000,
          description: `Disabled startup program: ${name}`,
          gridIntensity: gridKgPerKwh(),
        }).catch(() => undefined);
        setDisabledNotice(DISABLED_NOTICE);
        // The notice sits above the startup rows: it goes once the pointer is off the lists, so the
        // rows stay where the user is aiming. A newer notice keeps its own time.
        const notice = ++noticeSeq.current;
        window.setTimeout(() => mounted.current && whenPointerOut("notice", () => noticeSeq.current === notice && setDisabledNotice("")), NOTICE_MS);
      } else {
        setDisabledSinceMount((s) => {
          const next = new Set(s);
          next.delete(name);
          return next;
        });
        loadStartup().catch(() => undefined);
      }
      setStartupTarget(null);
    } catch (e) {
      if (mounted.current) setStartupError(errorText(e));
    } finally {
      if (mounted.current) setStartupWorking(false);
    }
  };

  const endProcesses = async () => {
    if (!endTarget) return;
    const pids = endTarget.pids;
    setEndingPids((s) => new Set([...s, ...pids]));
    setEndError("");
    const failures: string[] = [];
    for (const pid of pids) {
      try {
        await invoke("kill_process", { pid });
      } catch (e) {
        failures.push(`PID ${pid}: ${errorText(e)}`);
      }
    }
    if (!mounted.current) return;
    setEndingPids((s) => {
      const next = new Set(s);
      for (const p of pids) next.delete(p);
      return next;
    });
    if (failures.length) setEndError(failures.join("; "));
    else setEndTarget(null);
  };

  if (!ready) return <LoadingScreen title="Activity Tracker" message="Loading activity data..." />;

  const gPerKwh = resolveGridIntensity().gPerKwh;
  const { apps, background, memory: liveMemory, at: lastUpdated } = reading;
  const appsMb = sumMemory(apps);
  const backgroundMb = sumMemory(background);
  const a = (appsMb / 1024).toFixed(1);
  const b = (backgroundMb / 1024).toFixed(1);
  const startupRows = sortStartup(startupPrograms, startupSort).map((r) => startupRow(r, disabledSinceMount));
  const toDisable = startupPrograms.filter((r) => startupRecommendation(r.Name) === "Disable").length;
  const days = chartDays(weekly, new Date());
  const summary = uptimeSummary(days);
  const isEnding = (g: ProcessGroup) => g.pids.some((p) => endingPids.has(p));

  return (
    <div
      className="flex flex-col gap-4 p-6 text-white"
      data-testid="activity"
      data-reading-waits={readingWaits || undefined}
      // The live lists and all below them: while the pointer is there, a new reading waits.
      onMouseMove={(e) => pointerOverLists(e.clientY >= listsTop(e.currentTarget))}
      onMouseLeave={() => pointerOverLists(false)}
    >
      <div className="flex flex-wrap items-center gap-3">
        <LeafMark size={20} motion="static" />
        <div className="min-w-[200px] flex-1">
          <h1 className="m-0 text-[24px] font-bold">Activity Tracker</h1>
          <div className="text-[13px] text-white/70">Monitor and manage running applications and startup programs</div>
        </div>
        <span className="text-[12px] text-white/70" data-testid="last-updated">
          Last updated: {lastUpdated ?? "--:--"}
        </span>
        <RefreshButton onPress={refresh} refreshing={loading} />
      </div>

      {errorTextShown && <ErrorBanner message={errorTextShown} />}

      <div className="grid grid-cols-3 gap-4">
        <Card pad="md" data-testid="card-applications">
          <div className="text-[13px] text-white/75">Total Applications</div>
          <div className="my-1 text-[26px] font-bold">{apps.length + background.length}</div>
          <div className="text-[12px] text-white/75">
            {apps.length} foreground, {background.length} background
          </div>
        </Card>
        <Card pad="md" data-testid="card-memory">
          <div className="text-[13px] text-white/75">Total Memory Usage</div>
          <div className="my-1 text-[26px] font-bold">
            {liveMemory ? `${liveMemory.usedGb.toFixed(1)} GB` : `${((appsMb + backgroundMb) / 1024).toFixed(1)} GB`}
          </div>
          <div className="text-[12px] text-white/75">
            {liveMemory ? `of ${liveMemory.totalGb} GB total · ${a} GB apps, ${b} GB background` : `${a} GB apps, ${b} GB background`}
          </div>
        </Card>
        <Card pad="md" data-testid="card-startup">
          <div className="text-[13px] text-white/75">Startup Programs</div>
          <div className="my-1 text-[26px] font-bold">{startupPrograms.length}</div>
          <div className="text-[12px] text-white/75">{toDisable} recommended to disable</div>
        </Card>
      </div>

      <Card data-testid="weekly-activity">
        <h2 className="m-0 text-[17px] font-bold">Weekly Activity</h2>
        <div className="mt-1 flex items-center gap-1.5 text-[13px] text-white/80">
          Daily Uptime (hours)
          <HoverTip text="Uptime includes time your device spent in sleep or hibernate mode. Days showing 20+ hours likely include sleep time." side="below">
            <Info size={14} aria-label="About uptime" />
          </HoverTip>
        </div>
        <div className="mt-4 flex h-[190px] items-end justify-around gap-2">
          {days.map((d) => (
            <div key={d.key} data-day={d.key} className="flex flex-1 flex-col items-center gap-1">
              {d.hours !== null ? (
                <>
                  <span className="text-[12px]">{d.hours.toFixed(1)}h</span>
                  <div
                    data-testid="uptime-bar"
                    className="w-full max-w-12 rounded-t-[6px] bg-linear-to-t/srgb from-[#3b82f6] to-brand-green"
                    style={{ height: uptimeBarPx(d.hours), ...(d.today ? { outline: "2px solid #f59e0b", boxShadow: "0 0 12px #f59e0b" } : {}) }}
                  />
                </>
              ) : (
                <>
                  <span className="text-[11px] text-white/80">No data</span>
                  <div className="h-10 w-full max-w-12 rounded-[6px] border border-dashed border-white/30" />
                </>
              )}
              <span className={`text-[12px] ${d.today ? "font-bold text-brand-blue-light" : "text-white/80"}`}>{d.label}</span>
              <span className={`text-[11px] ${d.today ? "font-bold text-brand-blue-light" : "text-white/80"}`}>{d.dateLabel}</span>
            </div>
          ))}
        </div>
        <div className="mt-3 flex gap-6 text-[13px]" data-testid="uptime-summary">
          <span>Average: {summary.average}h/day</span>
          <span>Total: {summary.total}h this week</span>
        </div>
      </Card>

      {sleepStats && (
        <div className="rounded-panel border border-brand-green/40 bg-brand-green/15 px-4 py-3 text-[14px]" data-testid="shutdown-habits">
          <div className="font-bold">Good shutdown habits!</div>
          <div className="text-white/80">Your PC shuts down properly, minimising idle energy waste.</div>
        </div>
      )}

      <div className="text-[12px] text-white/70 italic">Per-app energy and emissions are estimated from each app's share of CPU usage.</div>

      <Section
        testId="section-apps"
        title={`Running Applications (${apps.length})`}
        subtitle="Applications currently active on your device"
        badge={memoryText(appsMb, " total")}
        open={appsOpen}
        onToggle={() => setAppsOpen((o) => !o)}
      >
        <table className="w-full table-fixed border-collapse text-[13px]">
          <Cols widths={APP_COLUMNS} />
          <thead>
            <tr>
              {(
                [
                  ["App Name", "name"],
                  ["CPU %", "cpu"],
                  ["Energy (mW)", "draw"],
                  ["Emissions (gCO2/h)", "co2h"],
                  ["Memory (MB)", "memory"],
                ] as const
              ).map(([label, col]) => (
                <Th key={col} label={label} column={col} sort={appSort} onSort={(c) => setAppSort((s) => nextSortState(c, s))} />
              ))}
              <Th label="Status" />
              <Th label="Action" />
            </tr>
          </thead>
          <tbody>
            {sortGroups(apps, appSort).map((g) => {
              const key = `${g.name}|${g.pids[0]}`;
              return (
                <AppRow
                  key={key}
                  rowKey={key}
                  group={g}
                  power={groupPower(g.cpuPercent, cpuWatts, gPerKwh)}
                  expanded={expandedApp === key}
                  ending={isEnding(g)}
                  onToggle={toggleApp}
                  onStop={askToStop}
                />
              );
            })}
          </tbody>
        </table>
        <div className="mt-2 text-[12px] text-white/70">
          {apps.length} applications using {memoryText(appsMb)} of memory
        </div>
      </Section>

      <Section
        testId="section-background"
        title={`Background Processes (${background.length})`}
        subtitle="System and background services running silently"
        badge={memoryText(backgroundMb, " total")}
        open={backgroundOpen}
        onToggle={() => setBackgroundOpen((o) => !o)}
      >
        <table className="w-full table-fixed border-collapse text-[13px]">
          <Cols widths={BACKGROUND_COLUMNS} />
          <thead>
            <tr>
              {(
                [
                  ["Process", "name"],
                  ["Qty", "instances"],
                  ["Memory (MB)", "memory"],
                  ["CPU %", "cpu"],
                  ["Energy (mW)", "draw"],
                  ["Emissions (gCO2/h)", "co2h"],
                ] as const
              ).map(([label, col]) => (
                <Th key={col} label={label} column={col} sort={backgroundSort} onSort={(c) => setBackgroundSort((s) => nextSortState(c, s))} />
              ))}
              <Th label="Action" />
            </tr>
          </thead>
          <tbody>
            {sortGroups(background, backgroundSort).map((g) => (
              <BackgroundRow key={`${g.name}|${g.pids[0]}`} group={g} power={groupPower(g.cpuPercent, cpuWatts, gPerKwh)} ending={isEnding(g)} onStop={askToStop} />
            ))}
          </tbody>
        </table>
        <div className="mt-2 text-[12px] text-white/70">
          {background.length} background processes using {memoryText(backgroundMb)} of memory
        </div>
      </Section>

      <Section
        testId="section-startup"
        title={`Startup Programs (${startupPrograms.length})`}
        subtitle="Programs that launch when your device starts"
        open={startupOpen}
        onToggle={() => setStartupOpen((o) => !o)}
        extra={
          <>
            <RefreshButton onPress={refreshStartup} refreshing={startupLoading} tooltip="Refresh startup program state" />
            <button type="button" aria-label="What are startup programs?" aria-expanded={startupInfoOpen} onClick={() => setStartupInfoOpen((o) => !o)} className="cursor-pointer border-none bg-transparent p-1 text-white">
              <Info size={16} aria-hidden />
            </button>
            {startupInfoOpen && (
              <div role="note" className="absolute top-14 right-4 z-30 w-[320px] rounded-control border border-white/20 bg-[#0b1a3a] p-4 text-[12px] leading-relaxed">
                <div className="mb-1 text-[14px] font-bold">What are startup programs?</div>
                <p className="m-0 mb-2">Startup programs automatically launch when your computer starts. Too many can slow down boot time and waste energy by running in the background.</p>
                <p className="m-0">
                  <b>Keep:</b> Essential drivers and security software.
                </p>
                <p className="m-0">
                  <b>Disable:</b> Apps you can open manually when needed.
                </p>
                <p className="m-0 mb-2">
                  <b>Review:</b> Unknown programs to investigate.
                </p>
                <p className="m-0 text-white/70">Disabling a startup program does not uninstall it. You can still open it manually anytime.</p>
              </div>
            )}
          </>
        }
      >
        <div className="mb-2 text-[12px] text-white/80">Changes take effect after your next sign-in.</div>
        {disabledNotice && (
          <div className="mb-2 rounded-control border border-amber/40 bg-amber/15 px-3 py-2 text-[13px]" data-testid="disabled-notice">
            {disabledNotice}
          </div>
        )}
        <table className="w-full table-fixed border-collapse text-[13px]">
          <colgroup>
            <col />
            <col />
            <col />
            <col className={STARTUP_COLUMNS[0]} />
            <col className={STARTUP_COLUMNS[1]} />
          </colgroup>
          <thead>
            <tr>
              {(
                [
                  ["Program Name", "name"],
                  ["Command / Path", "command"],
                  ["Location", "location"],
                  // A soft hyphen lets the long word break in a narrow column.
                  ["Recommen\u00addation", "rec"],
                ] as const
              ).map(([label, col]) => (
                <Th key={col} label={label} column={col} sort={startupSort} onSort={(c) => setStartupSort((s) => nextSortState(c, s))} />
              ))}
              <Th label="Action" />
            </tr>
          </thead>
          <tbody>
            {startupRows.length === 0 ? (
              <tr>
                <td colSpan={5} className="p-3 text-center text-white/80">
                  {startupLoading ? "Loading startup programs..." : "No startup programs found"}
                </td>
              </tr>
            ) : (
              startupRows.map((r) => (
                <tr key={r.record.Name} data-testid="startup-row" className={`border-t border-white/8 ${r.disabled ? "text-white/60 opacity-75" : ""}`}>
                  <td className={CUT} title={r.shownName}>
                    {r.shownName}
                  </td>
                  <td className={CUT} title={r.record.Command ?? ""}>
                    {r.record.Command ?? ""}
                  </td>
                  <td className={CUT} title={r.record.Location ?? ""}>
                    {shortLocation(r.record.Location ?? "")}
                  </td>
                  <td className={TD}>
                    {r.disabled ? (
                      <span className="rounded-chip border border-white/30 px-2 py-0.5 text-[11px]">Disabled</span>
                    ) : (
                      <span
                        className="rounded-chip px-2 py-0.5 text-[11px]"
                        style={{ background: r.recommendation === "Keep" ? "#1d4ed8" : r.recommendation === "Disable" ? "#92400e" : "rgba(255,255,255,0.15)" }}
                      >
                        {r.recommendation}
                      </span>
                    )}
                  </td>
                  <td className={TD}>
                    {r.disabled ? (
                      <button type="button" onClick={() => openStartupDialog(r.record.Name, "enable")} className="cursor-pointer rounded-[6px] border border-white/30 bg-transparent px-2.5 py-1 text-[12px] text-white">
                        Enable
                      </button>
                    ) : r.recommendation === "Keep" ? (
                      <span className="rounded-chip bg-[#1d4ed8] px-2 py-0.5 text-[11px]">Enabled</span>
                    ) : (
                      <button type="button" onClick={() => openStartupDialog(r.record.Name, "disable")} className="cursor-pointer rounded-[6px] border-none bg-[#1d4ed8] px-2.5 py-1 text-[12px] text-white">
                        Disable
                      </button>
                    )}
                  </td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </Section>

      {endTarget && (
        <Dialog
          label="End Process?"
          onClose={() => {
            setEndTarget(null);
            setEndError("");
          }}
        >
          <XCircle size={40} className="mx-auto block text-[#ef4444]" aria-hidden />
          <h2 className="mt-2 mb-2 text-center text-[18px] font-bold">End Process?</h2>
          <p className="m-0 text-center text-[14px]">Are you sure you want to end {capitalizeFirst(endTarget.name)}?</p>
          <p className="m-0 mt-1 text-center text-[12px] text-white/70">
            PID: {endTarget.pids.join(", ")}
            {endTarget.count > 1 ? ` (${endTarget.count} instances)` : ""}
          </p>
          <p className="m-0 mt-2 text-center text-[12px] text-amber">This may cause unsaved work to be lost.</p>
          {endError && (
            <div role="alert" className="mt-3 rounded-control border border-danger/40 bg-danger/15 p-2 text-[12px] text-danger-light">
              {endError}
            </div>
          )}
          <div className="mt-4 flex justify-center gap-2">
            <button type="button" disabled={endingPids.size > 0} onClick={endProcesses} className="cursor-pointer rounded-control border-none bg-[#ef4444] px-4 py-2 text-[13px] font-semibold text-white disabled:opacity-60">
              {endingPids.size > 0 ? "Ending..." : "End Process"}
            </button>
            <button
              type="button"
              onClick={() => {
                setEndTarget(null);
                setEndError("");
              }}
              className="cursor-pointer rounded-control border border-white/30 bg-transparent px-4 py-2 text-[13px] text-white"
            >
              Cancel
            </button>
          </div>
        </Dialog>
      )}

      {startupTarget && (
        <Dialog
          label={startupAction === "disable" ? "Disable Startup Program?" : "Enable Startup Program?"}
          onClose={() => {
            setStartupTarget(null);
            setStartupError("");
          }}
        >
          <Shield size={40} className={`mx-auto block ${startupAction === "disable" ? "text-[#ef4444]" : "text-brand-green"}`} aria-hidden />
          <h2 className="mt-2 mb-2 text-center text-[18px] font-bold">{startupAction === "disable" ? "Disable Startup Program?" : "Enable Startup Program?"}</h2>
          <p className="m-0 text-center text-[14px]">
            {startupAction === "disable" ? `Prevent ${startupTarget} from starting when you sign in?` : `Re-enable ${startupTarget} to start when you sign in?`}
          </p>
          {startupError && (
            <div role="alert" className="mt-3 rounded-control border border-danger/40 bg-danger/15 p-2 text-[12px] text-danger-light">
              {startupError}
            </div>
          )}
          <div className="mt-4 flex justify-center gap-2">
            <button
              type="button"
              disabled={startupWorking}
              onClick={confirmToggle}
              className={`cursor-pointer rounded-control border-none px-4 py-2 text-[13px] font-semibold text-white disabled:opacity-60 ${startupAction === "disable" ? "bg-[#ef4444]" : "bg-[#15803d]"}`}
            >
              {startupWorking ? "Working..." : startupAction === "disable" ? "Disable" : "Enable"}
            </button>
            <button
              type="button"
              onClick={() => {
                setStartupTarget(null);
                setStartupError("");
              }}
              className="cursor-pointer rounded-control border border-white/30 bg-transparent px-4 py-2 text-[13px] text-white"
            >
              Cancel
            </button>
          </div>
        </Dialog>
      )}
    </div>
  );
}
