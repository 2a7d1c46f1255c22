// The System view: the machine's live state as the backend reports it. A load (at mount and on
// Refresh) asks eight commands together, each but the GPU list raced against 10 s; every 5 s a poll
// asks six of them and applies their answers only when all six succeed. Polls pause while the window
// is hidden. The storage breakdown is read once; the device health every 60 s.

import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { AlertTriangle, Activity, Clock, Cpu, HardDrive, MemoryStick, MonitorCog, Thermometer, Wifi } from "lucide-react";
import {
  invoke,
  type CpuRealtimeWatts,
  type DeviceHealth,
  type FolderSize,
  type GpuEnergyStatus,
  type LiveProcess,
  type LiveSystemMetrics,
  type NetworkActivity,
  type SystemHealthScore,
  type ComponentTemperature,
} from "../../bridge/commands";
import { resolveGridIntensity } from "../../carbon/model";
import { Badge, type BadgeTone } from "../../components/Badge";
import { Card } from "../../components/Card";
import { ErrorBanner } from "../../components/ErrorBanner";
import { HoverTip, InfoTip } from "../../components/InfoTip";
import { LeafMark } from "../../components/LeafMark";
import { LoadingScreen } from "../../components/LoadingScreen";
import { RefreshButton } from "../../components/RefreshButton";
import { UsageBar } from "../../components/UsageBar";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../../components/ui/dialog";
import { usePolled } from "../../hooks/usePolled";
import { useSharedState } from "../../hooks/useSharedState";
import { navigateTo } from "../../lib/pageEvents";
import {
  CPU_WORDS,
  DISK_WORDS,
  GREEN,
  RAM_WORDS,
  RING_LENGTH,
  RING_RADIUS,
  TDP_REFERENCE_W,
  UPTIME_WORDS,
  animatedScore,
  badgeText,
  bandStyle,
  bandWord,
  busiestProcess,
  chipStyle,
  coreGroups,
  cpuSubtitle,
  downloadsHint,
  footprint,
  footprintNote,
  formatMemory,
  formatTraffic,
  friendlyProcessName,
  gpuEnergyRow,
  gpuSubtitle,
  memoryGroups,
  memoryUse,
  networkState,
  ringOffset,
  scoreBadge,
  shortUptime,
  storageRows,
  uptimeBarPercent,
  uptimeDays,
  uptimeDetail,
  uptimeParts,
} from "./model";

const LOAD_TIMEOUT_MS = 10_000;
const POLL_MS = 5_000;
const DEVICE_HEALTH_MS = 60_000;

const HEALTH_TIP =
  "Each signal (uptime, disk, RAM, CPU, GPU) is rated Healthy, Moderate, or Critical, then weighted: uptime and disk count for 25 percent each, RAM 20 percent, CPU and GPU 15 percent each. Any Critical signal caps the score at 70; two or more signals at Moderate or worse caps it at 85. 90+ is Excellent, 75+ Good, 60+ Moderate, below that Needs Attention. See Insights for the full methodology.";

/** Tailwind fill classes of the colours bars take. */
const FILL: Record<string, string> = {
  "#1ECB77": "bg-brand-green",
  "#F59E0B": "bg-warning",
  "#EF4444": "bg-danger",
  "#ef4444": "bg-danger",
  "#fbbf24": "bg-amber",
  "#0914C1": "bg-brand-blue",
};

/** Lighter shades of the band colours for the band words, readable at 4.5:1 on the glass card. */
const BAND_WORD: Record<string, string> = {
  "#1ECB77": "#A9F2CF",
  "#F59E0B": "#FCDFAF",
  "#EF4444": "#FCDDDD",
};

/** Races `p` against a timer that rejects with "{label} timed out". */
function withTimeout<T>(p: Promise<T>, label: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${label} timed out`)), LOAD_TIMEOUT_MS);
    p.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

/** The time of the last reading as the header shows it. */
function updatedText(d: Date): string {
  return d.toLocaleTimeString([], { hour: "numeric", minute: "2-digit" });
}

function describeError(e: unknown, fallback: string): string {
  if (typeof e === "string") return e;
  if (e instanceof Error && e.message) return e.message;
  return fallback;
}

function ToneBadge({ tone, children }: { tone: BadgeTone; children: string }) {
  return <Badge tone={tone}>{children}</Badge>;
}

function Muted({ children }: { children: string }) {
  return <span className="text-white/60">{children}</span>;
}

function ResourceCard({
  icon,
  title,
  subtitle,
  value,
  detail,
  bar,
  caption,
  badge,
  testId,
}: {
  icon: React.ReactNode;
  title: string;
  subtitle: React.ReactNode;
  value: React.ReactNode;
  detail: React.ReactNode;
  bar: React.ReactNode;
  caption?: string;
  badge?: React.ReactNode;
  testId: string;
}) {
  return (
    <Card pad="md" data-testid={testId} className="flex min-w-0 flex-col gap-2">
      <div className="flex items-center gap-2.5">
        <div className="flex size-9 shrink-0 items-center justify-center rounded-control bg-white/10">{icon}</div>
        <div className="min-w-0">
          <div className="text-[14px] font-semibold">{title}</div>
          <div className="truncate text-[12px] text-white/85" data-testid={`${testId}-subtitle`}>
            {subtitle}
          </div>
        </div>
      </div>
      <div className="text-[24px] font-bold" data-testid={`${testId}-value`}>
        {value}
      </div>
      <div className="text-[12px] text-white/85" data-testid={`${testId}-detail`}>
        {detail}
      </div>
      {bar}
      <div className="mt-auto flex items-center justify-between text-[12px] text-white/75">
        <span>{caption}</span>
        {badge}
      </div>
    </Card>
  );
}

function SectionTitle({ title, subtitle, children }: { title: string; subtitle: string; children?: React.ReactNode }) {
  return (
    <div className="mb-3">
      <div className="flex items-center gap-2">
        <h2 className="m-0 text-[16px] font-bold">{title}</h2>
        {children}
      </div>
      <div className="text-[12px] text-white/80">{subtitle}</div>
    </div>
  );
}

/**
 * The health ring. It counts up from 0 to each new score over half a second, a step per animation
 * frame, drawn straight into the ring without rendering, and each frame writes only what it changes:
 * the arc while it grows (to a tenth of a pixel), the number when its whole value moves on.
 */
const ScoreRing = memo(function ScoreRing({ score: target, color }: { score: number; color: string }) {
  const arc = useRef<SVGCircleElement>(null);
  const number = useRef<SVGTextElement>(null);
  useLayoutEffect(() => {
    const arcEl = arc.current!;
    const numberEl = number.current!;
    let arcDrawn = "";
    // The last step draws the arc exactly where the score puts it.
    const draw = (v: number) => {
      const offset = ringOffset(v);
      const arcKey = v >= target ? String(offset) : offset.toFixed(1);
      if (arcKey !== arcDrawn) {
        arcDrawn = arcKey;
        arcEl.setAttribute("stroke-dashoffset", String(offset));
      }
      const text = String(Math.round(v));
      if (numberEl.textContent !== text) numberEl.textContent = text;
    };
    let frame = 0;
    const start = performance.now();
    const step = (now: number) => {
      const v = animatedScore(target, now - start);
      draw(v);
      if (v < target) frame = requestAnimationFrame(step);
    };
    draw(0);
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [target]);
  return (
    <svg width={150} height={150} viewBox="0 0 150 150" data-testid="score-ring">
      <circle cx={75} cy={75} r={RING_RADIUS} fill="none" stroke="rgba(255,255,255,0.1)" strokeWidth={10} />
      <circle
        ref={arc}
        cx={75}
        cy={75}
        r={RING_RADIUS}
        fill="none"
        stroke={color}
        strokeWidth={10}
        strokeLinecap="round"
        strokeDasharray={RING_LENGTH}
        transform="rotate(-90 75 75)"
        data-testid="score-arc"
      />
      <text ref={number} x={75} y={76} textAnchor="middle" fill="#fff" fontSize={34} fontWeight={700} data-testid="score-value" />
      <text x={75} y={100} textAnchor="middle" fill="rgba(255,255,255,0.7)" fontSize={13}>
        /100
      </text>
    </svg>
  );
});

function SummaryLine({ label, band, words, value, testId }: { label: string; band: string | null | undefined; words: typeof CPU_WORDS; value: string; testId: string }) {
  const color = bandStyle(band ?? "healthy").color;
  return (
    <div className="flex items-center gap-2 text-[13px]" data-testid={testId}>
      <span className="inline-block size-1.5 shrink-0 rounded-full" style={{ background: color }} />
      <span className="text-white/80">
        {label}
        <span style={{ color: BAND_WORD[color] ?? color }}>{bandWord(band, words)}</span>
        {value && <span className="text-white">{value}</span>}
      </span>
    </div>
  );
}

// Memoised: the 5 s poll passes the same GPU record while it is unchanged, so only its own 60 s read renders it.
const DeviceHealthCard = memo(function DeviceHealthCard({ gpuStatus }: { gpuStatus: GpuEnergyStatus | null }) {
  const [record, setRecord] = useState<DeviceHealth | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const load = useCallback(async () => {
    try {
      const r = await invoke("get_device_health");
      if (mounted.current) setRecord(r);
    } catch (e) {
      console.warn("[System] device health load failed:", e);
    }
  }, []);
  usePolled(load, DEVICE_HEALTH_MS);
  const rows: [string, string][] = [
    ["Device age", "Unavailable"],
    ["Thermal throttling", record ? `${record.thermal_throttling_minutes_30d} min in last 30 days` : "Unavailable"],
    ["Average daily uptime", record ? `${record.uptime_hours_30d_avg.toFixed(1)} hours / day (last 30 days)` : "Unavailable"],
    ["SSD health", "Unavailable"],
    ["GPU energy", gpuEnergyRow(gpuStatus)],
  ];
  return (
    <Card data-testid="device-health">
      <SectionTitle title="Device Health" subtitle="Long-term hardware indicators" />
      {rows.map(([label, value]) => (
        <div key={label} className="flex justify-between border-b border-white/8 py-2 text-[13px] last:border-none">
          <span className="text-white/70">{label}</span>
          <span>{value}</span>
        </div>
      ))}
    </Card>
  );
});

export function SystemView() {
  const [metrics, setMetrics] = useSharedState<LiveSystemMetrics | null>(null);
  const [processes, setProcesses] = useSharedState<LiveProcess[]>([]);
  const [temperatures, setTemperatures] = useSharedState<ComponentTemperature[]>([]);
  const [gpuStatus, setGpuStatus] = useSharedState<GpuEnergyStatus | null>(null);
  const [gpuNames, setGpuNames] = useState<string[]>([]);
  const [cpuWatts, setCpuWatts] = useSharedState<CpuRealtimeWatts | null>(null);
  const [network, setNetwork] = useSharedState<NetworkActivity | null>(null);
  const [health, setHealth] = useSharedState<SystemHealthScore | null>(null);
  const [storage, setStorage] = useState<FolderSize[] | null>(null);
  const [metricsLoading, setMetricsLoading] = useState(true);
  const [gpuLoading, setGpuLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(true);
  const [ready, setReady] = useState(false);
  const [storageLoading, setStorageLoading] = useState(true);
  // Kept as the text shown (to the minute), so a poll within the same minute changes nothing.
  const [lastUpdated, setLastUpdated] = useSharedState<string | null>(null);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [shutdownOpen, setShutdownOpen] = useState(false);
  const mounted = useRef(true);

  const load = useCallback(async () => {
    if (!mounted.current) return;
    setRefreshing(true);
    setMetricsLoading(true);
    setGpuLoading(true);
    setErrorText(null);
    const live = () => mounted.current;
    const warn = (cmd: string) => (e: unknown) => console.warn(`[System] ${cmd} failed:`, e);
    await Promise.allSettled([
      withTimeout(invoke("get_live_system_metrics"), "metrics")
        .then((m) => {
          if (!live()) return;
          setMetrics(m);
          setLastUpdated(updatedText(new Date()));
        })
        .catch((e) => {
          warn("get_live_system_metrics")(e);
          if (live()) setErrorText(describeError(e, "Failed to load metrics"));
        })
        .finally(() => live() && setMetricsLoading(false)),
      withTimeout(invoke("get_live_processes"), "processes").then((p) => live() && setProcesses(p), warn("get_live_processes")),
      withTimeout(invoke("get_component_temperatures"), "temperatures").then(
        (t) => live() && setTemperatures(t),
        warn("get_component_temperatures"),
      ),
      withTimeout(invoke("get_gpu_energy_status"), "gpu")
        .then((g) => live() && setGpuStatus(g), warn("get_gpu_energy_status"))
        .finally(() => live() && setGpuLoading(false)),
      invoke("get_gpu_info").then((g) => live() && setGpuNames(g?.names ?? []), warn("get_gpu_info")),
      withTimeout(invoke("get_network_activity"), "network").then((n) => live() && setNetwork(n), warn("get_network_activity")),
      withTimeout(invoke("get_cpu_realtime_watts"), "cpu_watts").then((c) => live() && setCpuWatts(c), warn("get_cpu_realtime_watts")),
      withTimeout(invoke("get_system_health_score"), "health").then((h) => live() && setHealth(h), warn("get_system_health_score")),
    ]);
    if (!live()) return;
    setRefreshing(false);
    setReady(true);
  }, []);

  useEffect(() => {
    mounted.current = true;
    void load();
    invoke("get_storage_breakdown")
      .then((s) => mounted.current && setStorage(s))
      .catch((e) => console.warn("[System] get_storage_breakdown failed:", e))
      .finally(() => mounted.current && setStorageLoading(false));
    const readyTimer = setTimeout(() => mounted.current && setReady(true), LOAD_TIMEOUT_MS);
    return () => {
      mounted.current = false;
      clearTimeout(readyTimer);
    };
  }, [load]);

  // The poll: the mount's load takes the first reading, so the first call at mount is skipped. A tick
  // is not awaited, so a slow answer never delays the next one.
  const polledOnce = useRef(false);
  const poll = useCallback(() => {
    if (!polledOnce.current) {
      polledOnce.current = true;
      return;
    }
    void Promise.all([
      invoke("get_live_system_metrics"),
      invoke("get_live_processes"),
      invoke("get_gpu_energy_status"),
      invoke("get_network_activity"),
      invoke("get_cpu_realtime_watts"),
      invoke("get_system_health_score"),
    ]).then(
      ([m, p, g, n, c, h]) => {
        if (!mounted.current) return;
        setMetrics(m);
        setProcesses(p);
        setGpuStatus(g);
        setNetwork(n);
        setCpuWatts(c);
        setHealth(h);
        setLastUpdated(updatedText(new Date()));
      },
      () => {
        // One of the six failed: this tick changes nothing; the next one tries again.
      },
    );
  }, []);
  usePolled(poll, POLL_MS);
  const refresh = useCallback(() => void load(), [load]);
  const openShutdown = useCallback(() => setShutdownOpen(true), []);

  const shutDown = useCallback(async () => {
    try {
      await invoke("shutdown_computer");
    } catch (e) {
      if (mounted.current) setErrorText(describeError(e, "Shutdown failed"));
    }
    if (mounted.current) setShutdownOpen(false);
  }, []);

  if (!ready) return <LoadingScreen title="System Energy Monitor" message="Loading system data..." />;

  // Each part below is drawn from the readings it shows alone, so a poll draws again only the parts
  // whose readings changed. The uptime is passed to the minute, the finest unit any part shows.
  const grid = resolveGridIntensity();
  const cpu = metrics?.cpu;
  const memory = metrics?.memory;
  const disks = metrics?.disks;
  const uptime = metrics ? Math.floor(metrics.uptime_seconds / 60) * 60 : undefined;
  const th = health?.thresholds;
  const busiest = busiestProcess(processes);

  return (
    <div>
      <Header lastUpdated={lastUpdated} refreshing={refreshing} onRefresh={refresh} />

      {errorText && <ErrorBanner message={errorText} />}

      {metrics && health && health.overall_score !== null && (
        <HealthSummary health={health} cpuUsage={cpu?.usage_percent ?? 0} ramUsage={metrics.memory.usage_percent} disk={metrics.disks?.[0]} uptime={uptime!} />
      )}

      <div className="mb-4 grid grid-cols-2 gap-4">
        <CpuCard cpu={cpu} watts={cpuWatts} band={metrics ? health?.cpu_band : undefined} loading={metricsLoading} />
        <GpuCard names={gpuNames} status={gpuStatus} loading={gpuLoading} />
      </div>
      <div className="mb-4 grid grid-cols-2 gap-4 min-[960px]:grid-cols-3">
        <RamCard memory={memory} thresholds={th} band={health?.ram_band} loading={metricsLoading} />
        <DiskCard disks={disks} thresholds={th} band={health?.disk_band} loading={metricsLoading} />
        <UptimeCard uptime={uptime} band={health?.uptime_band} loading={metricsLoading} />
      </div>

      {uptime !== undefined && uptimeDays(uptime) >= 3 && <UptimeBanner days={uptimeDays(uptime)} onShutDown={openShutdown} />}

      <Footprint cpuWatts={cpuWatts} gpuStatus={gpuStatus} gPerKwh={grid.gPerKwh} note={footprintNote(grid)} />

      {metrics?.cpu_cores?.length ? <DeepDive cores={metrics.cpu_cores} busiest={busiest ? friendlyProcessName(busiest.name) : null} /> : null}

      {memory && <MemoryUsage memory={memory} processes={processes} />}

      <StorageBreakdown storage={storage} loading={storageLoading} />

      <NetworkCard network={network} />

      {temperatures.length > 0 && <Temperatures temperatures={temperatures} />}

      <DeviceHealthCard gpuStatus={gpuStatus} />

      <ShutdownDialog open={shutdownOpen} onOpenChange={setShutdownOpen} onShutDown={shutDown} />
    </div>
  );
}

const missing = (loading: boolean) => <Muted>{loading ? "Loading..." : "Unavailable"}</Muted>;

// Drawn only when it opens or closes: the dialog library updates itself once more after every render it gets.
const ShutdownDialog = memo(function ShutdownDialog({
  open,
  onOpenChange,
  onShutDown,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onShutDown: () => Promise<void>;
}) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent>
        <div className="mb-3 flex items-center gap-2">
          <AlertTriangle size={20} className="text-warning" aria-hidden />
          <DialogTitle className="m-0 text-[18px] font-bold">Shut Down Device</DialogTitle>
        </div>
        <DialogDescription className="mb-5 text-[14px] text-white/80">
          This will fully shut down your device (not hibernate). Save all work before continuing.
        </DialogDescription>
        <div className="flex justify-end gap-2">
          <button
            type="button"
            className="cursor-pointer rounded-control border border-white/25 bg-white/10 px-4 py-2 text-[13px] font-semibold text-white"
            onClick={() => onOpenChange(false)}
          >
            Cancel
          </button>
          <button
            type="button"
            className="cursor-pointer rounded-control border-none bg-danger px-4 py-2 text-[13px] font-semibold text-white"
            onClick={() => void onShutDown()}
          >
            Shut Down
          </button>
        </div>
      </DialogContent>
    </Dialog>
  );
});

const Header = memo(function Header({ lastUpdated, refreshing, onRefresh }: { lastUpdated: string | null; refreshing: boolean; onRefresh: () => void }) {
  return (
    <div className="mb-5 flex items-center gap-3">
      <LeafMark size={20} />
      <div className="flex-1">
        <h1 className="m-0 text-[24px] font-bold text-white">System Energy Monitor</h1>
        <div className="mt-0.5 text-[13px] text-white/70">Real-time hardware metrics and energy consumption</div>
      </div>
      {lastUpdated && (
        <span className="text-[12px] text-white/70" data-testid="last-updated">
          Last updated: {lastUpdated}
        </span>
      )}
      <RefreshButton onPress={onRefresh} refreshing={refreshing} />
    </div>
  );
});

const HealthSummary = memo(function HealthSummary({
  health,
  cpuUsage,
  ramUsage,
  disk,
  uptime,
}: {
  health: SystemHealthScore;
  cpuUsage: number;
  ramUsage: number;
  disk: LiveSystemMetrics["disks"][number] | undefined;
  uptime: number;
}) {
  return (
    <Card className="mb-4 flex items-center gap-6" data-testid="health-summary">
      <ScoreRing score={health.overall_score!} color={scoreBadge(health.score_band).ring} />
      <div className="flex flex-col gap-2">
        <div className="flex items-center gap-2 text-[15px]">
          Your system health is <ToneBadge tone={scoreBadge(health.score_band).tone}>{scoreBadge(health.score_band).text}</ToneBadge>
          <InfoTip text={HEALTH_TIP} />
        </div>
        <SummaryLine testId="line-cpu" label="Processor (CPU) " band={health.cpu_band} words={CPU_WORDS} value={` at ${cpuUsage.toFixed(0)}%`} />
        {health.gpu_band && health.gpu_usage_percent !== null && (
          <SummaryLine testId="line-gpu" label="Graphics (GPU) " band={health.gpu_band} words={CPU_WORDS} value={` at ${health.gpu_usage_percent.toFixed(0)}%`} />
        )}
        <SummaryLine testId="line-ram" label="Memory (RAM) " band={health.ram_band} words={RAM_WORDS} value={` at ${ramUsage.toFixed(0)}%`} />
        {disk && <SummaryLine testId="line-disk" label="Storage (SSD) " band={health.disk_band} words={DISK_WORDS} value={` at ${disk.usage_percent.toFixed(0)}%`} />}
        <SummaryLine testId="line-uptime" label="Uptime " band={health.uptime_band} words={UPTIME_WORDS} value={` ${shortUptime(uptime)}`} />
      </div>
    </Card>
  );
});

const CpuCard = memo(function CpuCard({
  cpu,
  watts,
  band,
  loading,
}: {
  cpu: LiveSystemMetrics["cpu"] | undefined;
  watts: CpuRealtimeWatts | null;
  /** The CPU band, given only with the metrics. */
  band: string | undefined;
  loading: boolean;
}) {
  return (
    <ResourceCard
      testId="card-cpu"
      icon={<Cpu size={18} />}
      title="Processor (CPU)"
      subtitle={cpu ? cpuSubtitle(cpu) : missing(loading)}
      value={watts ? `${watts.current_watts.toFixed(1)} W` : missing(loading)}
      detail={
        cpu ? (
          <span>
            {cpu.usage_percent.toFixed(1)}% utilization{" "}
            <InfoTip
              text={`Watts = utilization × CPU TDP (${cpu.physical_cores} physical cores, ${cpu.cores} threads). Idle draws a few watts; sustained heavy load can approach the package TDP. Cumulative joules feed the Live carbon footprint section.`}
            />
          </span>
        ) : (
          "—"
        )
      }
      bar={<UsageBar percent={cpu?.usage_percent ?? 0} />}
      caption={cpu ? "CPU draw" : undefined}
      badge={cpu && band !== undefined ? <ToneBadge tone={bandStyle(band).tone}>{badgeText(band)}</ToneBadge> : undefined}
    />
  );
});

const GpuCard = memo(function GpuCard({ names, status, loading }: { names: string[]; status: GpuEnergyStatus | null; loading: boolean }) {
  const detected = status !== null && status.source !== "unavailable";
  return (
    <ResourceCard
      testId="card-gpu"
      icon={<MonitorCog size={18} />}
      title="Graphics (GPU)"
      subtitle={
        names.length > 0 ? (
          <HoverTip text={names.join(", ")}>{gpuSubtitle(names, status, "Loading...")}</HoverTip>
        ) : status ? (
          gpuSubtitle(names, status, "")
        ) : (
          missing(loading)
        )
      }
      value={status === null ? missing(loading) : status.source === "unavailable" ? <Muted>Not detected</Muted> : `${status.current_watts.toFixed(1)} W`}
      detail={
        detected ? (
          <span>
            {status.utilization_pct.toFixed(1)}% utilization{" "}
            <InfoTip
              text={`GPUs consume electricity to run. Idle draws ~0.3 W; video playback ~1–3 W; gaming or AI workloads can reach 5–15 W on integrated graphics. ${(status.accumulated_joules_today / 3600).toFixed(1)} Wh today`}
            />
          </span>
        ) : (
          "—"
        )
      }
      bar={<UsageBar percent={detected ? status.utilization_pct : 0} />}
      caption={detected ? "GPU draw" : undefined}
      badge={detected ? <ToneBadge tone="healthy">Healthy</ToneBadge> : undefined}
    />
  );
});

type Thresholds = SystemHealthScore["thresholds"] | undefined;

const RamCard = memo(function RamCard({
  memory,
  thresholds: th,
  band,
  loading,
}: {
  memory: LiveSystemMetrics["memory"] | undefined;
  thresholds: Thresholds;
  band: string | undefined;
  loading: boolean;
}) {
  return (
    <ResourceCard
      testId="card-ram"
      icon={<MemoryStick size={18} />}
      title="Memory (RAM)"
      subtitle="Random Access Memory"
      value={memory ? `${memory.used_gb} / ${memory.total_gb} GB` : missing(loading)}
      detail={memory ? `${memory.available_gb} GB available` : "—"}
      bar={<UsageBar percent={memory?.usage_percent ?? 0} warning={th?.ram_healthy_max_pct} critical={th?.ram_moderate_max_pct} barTestId="bar-ram" />}
      caption={memory ? `${memory.usage_percent.toFixed(1)}% used` : undefined}
      badge={memory && band !== undefined ? <ToneBadge tone={bandStyle(band).tone}>{badgeText(band)}</ToneBadge> : undefined}
    />
  );
});

const DiskCard = memo(function DiskCard({
  disks,
  thresholds: th,
  band,
  loading,
}: {
  disks: LiveSystemMetrics["disks"] | undefined;
  thresholds: Thresholds;
  band: string | null | undefined;
  loading: boolean;
}) {
  const disk = disks?.[0];
  return (
    <ResourceCard
      testId="card-disk"
      icon={<HardDrive size={18} />}
      title="Storage (SSD)"
      subtitle={disk ? `Local Disk (${disk.mount_point})` : "Local Disk"}
      value={
        disk ? (
          <div>
            {disk.used_gb} / {disk.total_gb} GB<div className="text-[12px] font-normal text-white/70">{disk.available_gb} GB free</div>
          </div>
        ) : (
          missing(loading)
        )
      }
      detail={null}
      bar={
        disks && disks.length > 0 ? (
          <div className="flex flex-col gap-1.5">
            {disks.map((d) => (
              <div key={`${d.name}${d.mount_point}`}>
                {disks.length > 1 && (
                  <div className="flex justify-between text-[11px] text-white/70">
                    <span className="truncate">{d.mount_point}</span>
                    <span>
                      {d.used_gb} / {d.total_gb} GB
                    </span>
                  </div>
                )}
                <UsageBar percent={d.usage_percent} warning={th?.disk_healthy_max_pct} critical={th?.disk_moderate_max_pct} />
              </div>
            ))}
          </div>
        ) : (
          <UsageBar percent={0} />
        )
      }
      caption={disk ? `${disk.usage_percent.toFixed(1)}% used` : undefined}
      badge={band ? <ToneBadge tone={bandStyle(band).tone}>{badgeText(band, true)}</ToneBadge> : undefined}
    />
  );
});

const UptimeCard = memo(function UptimeCard({ uptime, band, loading }: { uptime: number | undefined; band: string | null | undefined; loading: boolean }) {
  return (
    <ResourceCard
      testId="card-uptime"
      icon={<Clock size={18} />}
      title="Uptime"
      subtitle="Since last full shutdown"
      value={
        uptime !== undefined ? (
          <span>
            {uptimeParts(uptime).map(([n, unit]) => (
              <span key={unit}>
                {n}
                <span className="text-[14px] font-normal">{unit}</span>
              </span>
            ))}
          </span>
        ) : (
          missing(loading)
        )
      }
      detail={uptime !== undefined ? uptimeDetail(uptime) : "—"}
      bar={<UsageBar percent={uptime !== undefined ? uptimeBarPercent(uptime) : 0} fill={FILL[uptime !== undefined ? bandStyle(band ?? "healthy").color : GREEN]} />}
      caption="Max 7 days"
      badge={<ToneBadge tone={bandStyle(band ?? "healthy").tone}>{badgeText(band ?? "healthy")}</ToneBadge>}
    />
  );
});

const UptimeBanner = memo(function UptimeBanner({ days, onShutDown }: { days: number; onShutDown: () => void }) {
  return (
    <div className="mb-4 flex items-center gap-3 rounded-panel border border-warning/40 bg-warning/15 px-4 py-3 text-[13px]" data-testid="uptime-banner">
      <AlertTriangle size={18} className="shrink-0 text-warning" aria-hidden />
      <span className="flex-1">
        Your device has been running for {days} days without a full shutdown. Suspending instead of shutting down keeps the system
        running for days. A full restart clears memory and improves performance.
      </span>
      <button
        type="button"
        className="cursor-pointer rounded-control border-none bg-warning px-3 py-1.5 text-[13px] font-semibold text-white"
        onClick={onShutDown}
      >
        Full Shutdown
      </button>
    </div>
  );
});

const Footprint = memo(function Footprint({
  cpuWatts,
  gpuStatus,
  gPerKwh,
  note,
}: {
  cpuWatts: CpuRealtimeWatts | null;
  gpuStatus: GpuEnergyStatus | null;
  gPerKwh: number;
  note: string;
}) {
  const fp = footprint(cpuWatts, gpuStatus, gPerKwh);
  return (
    <Card className="mb-4" data-testid="footprint">
      <SectionTitle title="Live Carbon Footprint" subtitle="Your device right now, in real numbers" />
      <div className="grid grid-cols-3 gap-4">
        <Figure value={`${fp.wattsNow.toFixed(1)} W`} label="Watts drawing right now" testId="fp-watts" />
        <Figure value={`${fp.gramsPerHour.toFixed(1)} gCO2/h`} label="Per hour" testId="fp-hour" />
        <Figure value={`${Math.round(fp.gramsToday)} gCO2`} label="Today" testId="fp-today" />
      </div>
      <div className="mt-3 text-[12px] text-white/75" data-testid="fp-note">
        {note}
      </div>
    </Card>
  );
});

const DeepDive = memo(function DeepDive({ cores, busiest }: { cores: number[]; busiest: string | null }) {
  const groups = coreGroups(cores);
  return (
    <Card className="mb-4" data-testid="deep-dive">
      <SectionTitle title="Processor Deep Dive" subtitle="Performance vs Efficiency core activity" />
      <div className={`grid gap-4 ${groups.efficiency.cores > 0 ? "grid-cols-2" : "grid-cols-1"}`}>
        <CoreCard
          testId="perf-cores"
          title="Performance Cores"
          group={groups.performance}
          blurb="Handle demanding tasks, games, video, heavy apps"
          warning={
            groups.performance.mean >= 50 ? (
              <>
                High load detected.{busiest ? ` ${busiest} may be the cause.` : ""}{" "}
                <LinkButton onClick={() => navigateTo("activity")}>Go to Activity</LinkButton>
              </>
            ) : null
          }
        />
        {groups.efficiency.cores > 0 && (
          <CoreCard
            testId="eff-cores"
            title="Efficiency Cores"
            group={groups.efficiency}
            blurb="Handle background tasks, syncing, updates, small processes"
            warning={
              groups.efficiency.mean >= 60 ? (
                <>
                  Many background tasks running. <LinkButton onClick={() => navigateTo("activity")}>Manage startup programs</LinkButton>
                </>
              ) : null
            }
          />
        )}
      </div>
      <div className="mt-3 text-[12px] text-white/70">
        Total CPU draw: ~{(groups.performance.watts + groups.efficiency.watts).toFixed(1)} W estimated | TDP reference: {TDP_REFERENCE_W} W
        (13th Gen Intel i7)
      </div>
    </Card>
  );
});

type MemoryUsageProps = { memory: LiveSystemMetrics["memory"]; processes: LiveProcess[] };

// The processes' CPU use changes at nearly every poll; this part shows only their names and memory.
const sameMemoryUse = (a: MemoryUsageProps, b: MemoryUsageProps) =>
  a.memory === b.memory &&
  a.processes.length === b.processes.length &&
  a.processes.every((p, i) => p === b.processes[i] || (p.name === b.processes[i].name && p.memory_mb === b.processes[i].memory_mb));

const MemoryUsage = memo(function MemoryUsage({ memory, processes }: MemoryUsageProps) {
  const mem = memoryUse(memory.used_gb, memory.total_gb);
  return (
    <Card className="mb-4" data-testid="memory-usage">
      <SectionTitle title="Memory Usage" subtitle="What is consuming your RAM right now" />
      <div className="text-[14px]">
        <span style={{ color: MEMORY_TEXT[mem.color] ?? mem.color }} className="font-bold">
          {memory.used_gb.toFixed(1)} GB used of {memory.total_gb.toFixed(1)} GB
        </span>
      </div>
      <div className="my-2">
        <UsageBar percent={mem.percent} height={10} fill={FILL[mem.color]} />
      </div>
      <div className="mb-3 text-[12px] text-white/85">{memory.available_gb.toFixed(1)} GB available</div>
      <div className="mb-1 text-[13px] font-semibold">Top memory consumers</div>
      {memoryGroups(processes, memory.total_gb).map((g, i) => (
        <div key={`${g.name}-${i}`} className="flex items-center gap-3 py-1 text-[13px]" data-testid="memory-row">
          <span className="w-5 text-white/70">{i + 1}</span>
          {/* A long program name gives way to its count, cut with an ellipsis rather than under it. */}
          <span className="flex min-w-0 flex-1 items-center gap-2">
            <span className="min-w-0 truncate" title={g.name}>
              {g.name}
            </span>
            {g.instances > 1 && (
              <span className="shrink-0">
                <Badge>{`${g.instances} instances`}</Badge>
              </span>
            )}
          </span>
          <span className="w-20 text-right">{formatMemory(g.memoryMb)}</span>
          <div className="w-[120px]">
            <UsageBar percent={g.barPercent} height={6} fill="bg-brand-blue" />
          </div>
        </div>
      ))}
      {mem.percent >= 75 && (
        <div className="mt-2 text-[13px] text-amber">
          RAM usage is high. Closing unused apps could free up memory.{" "}
          <LinkButton onClick={() => navigateTo("activity")}>View all processes</LinkButton>
        </div>
      )}
    </Card>
  );
}, sameMemoryUse);

const StorageBreakdown = memo(function StorageBreakdown({ storage, loading }: { storage: FolderSize[] | null; loading: boolean }) {
  const hint = downloadsHint(storage);
  return (
    <Card className="mb-4" data-testid="storage-breakdown">
      <SectionTitle title="Storage Breakdown" subtitle="Where your disk space is being used">
        {loading && <span className="text-[12px] text-amber">Scanning...</span>}
      </SectionTitle>
      {storage && storage.length > 0 ? (
        <>
          <div className="mb-2 flex gap-4 text-[12px] text-white/70">
            <span className="flex items-center gap-1.5">
              <span className="inline-block size-2.5 bg-brand-blue" /> System folders
            </span>
            <span className="flex items-center gap-1.5">
              <span className="inline-block size-2.5 bg-brand-green" /> Your files
            </span>
          </div>
          {storageRows(storage).map((r) => (
            <div key={r.name} className="flex items-center gap-3 py-1 text-[13px]" data-testid="storage-row">
              <span className="w-[180px] truncate">{r.name}</span>
              <div className="flex-1">
                <UsageBar percent={r.percent} fill={FILL[r.color]} />
              </div>
              <span className="w-20 text-right">{r.sizeGb.toFixed(1)} GB</span>
            </div>
          ))}
          {hint !== null && (
            <div className="mt-2 flex items-center gap-3 text-[13px] text-amber" data-testid="downloads-hint">
              Your Downloads folder contains {hint.toFixed(1)} GB.
              <button
                type="button"
                className="cursor-pointer rounded-control border-none bg-brand-green px-3 py-1 text-[12px] font-semibold text-navy"
                onClick={() => navigateTo("clean")}
              >
                Clean Downloads
              </button>
            </div>
          )}
        </>
      ) : (
        // A failed breakdown leaves the card empty; an empty answer says so.
        !loading && storage !== null && <div className="text-[13px] text-white/70">Storage breakdown unavailable.</div>
      )}
    </Card>
  );
});

const NetworkCard = memo(function NetworkCard({ network }: { network: NetworkActivity | null }) {
  const state = networkState(network);
  return (
    <Card className="mb-4" data-testid="network">
      <SectionTitle title="Network Activity" subtitle="Real-time bandwidth and daily totals" />
      {state === "loading" && <div className="text-[13px] text-white/90">Loading network activity...</div>}
      {state === "idle" && (
        <div className="flex items-center gap-2 text-[13px] text-white/90">
          <Wifi size={16} /> No network activity yet
        </div>
      )}
      {network && state === "active" && (
        <>
          <div className="flex gap-8">
            <div>
              <div className="text-[20px] font-bold">
                <span className="text-brand-green">↓</span> {network.current_download_mbps.toFixed(1)} Mbps
              </div>
              <div className="text-[12px] text-white/70">Download</div>
            </div>
            <div>
              <div className="text-[20px] font-bold">
                <span className="text-chart-blue">↑</span> {network.current_upload_mbps.toFixed(1)} Mbps
              </div>
              <div className="text-[12px] text-white/70">Upload</div>
            </div>
          </div>
          <div className="mt-2 text-[12px] text-white/70" data-testid="network-totals">
            {formatTraffic(network.total_download_mb_today)} downloaded · {formatTraffic(network.total_upload_mb_today)} uploaded today
          </div>
        </>
      )}
    </Card>
  );
});

const Temperatures = memo(function Temperatures({ temperatures }: { temperatures: ComponentTemperature[] }) {
  return (
    <div className="mb-4 flex flex-wrap gap-2" data-testid="temperatures">
      {temperatures.map((t, i) => {
        const reading = typeof t.temperature_c === "number";
        const style = reading ? chipStyle(t.temperature_c as number) : { text: "rgba(255,255,255,0.7)", ground: "rgba(255,255,255,0.08)" };
        return (
          <span
            key={`${t.label}-${i}`}
            className="inline-flex items-center gap-1.5 rounded-full px-3 py-1 text-[12px]"
            style={{ color: style.text, background: style.ground }}
            data-testid="temp-chip"
          >
            <Thermometer size={13} />
            {t.label} {reading ? `${(t.temperature_c as number).toFixed(0)}°C` : "no reading"}
          </span>
        );
      })}
    </div>
  );
});

function Figure({ value, label, testId }: { value: string; label: string; testId: string }) {
  return (
    <div>
      <div className="text-[22px] font-bold" data-testid={testId}>
        {value}
      </div>
      <div className="text-[12px] text-white/75">{label}</div>
    </div>
  );
}

// On the core panels (a lighter glass inside a card), colours lightened with their hue kept until they
// read: the band colours of the cores' figures at 3:1 (large text), the warnings' amber and their
// link's green at 4.5:1.
const READABLE: Readonly<Record<string, string>> = { "#ef4444": "#FAC4C4", "#fbbf24": "#FCCD50", "#1ECB77": "#6CEAAD" };

// The memory line's band colours as 14 px text on the card, lightened (hue kept) to read at 4.5:1.
const MEMORY_TEXT: Readonly<Record<string, string>> = { "#1ECB77": "#7FECB7", "#fbbf24": "#FCD368", "#ef4444": "#FBCCCC" };

function LinkButton({ onClick, children }: { onClick: () => void; children: string }) {
  return (
    <button type="button" onClick={onClick} className="cursor-pointer border-none bg-transparent p-0 text-[13px] text-[#D6F9E8] underline">
      {children}
    </button>
  );
}

function CoreCard({
  title,
  group,
  blurb,
  warning,
  testId,
}: {
  title: string;
  group: { cores: number; mean: number; watts: number; color: string };
  blurb: string;
  warning: React.ReactNode;
  testId: string;
}) {
  return (
    <div className="rounded-panel border border-white/10 bg-white/5 p-4" data-testid={testId}>
      <div className="mb-2 flex items-center justify-between">
        <span className="flex items-center gap-2 text-[14px] font-semibold">
          <Activity size={16} /> {title}
        </span>
        <Badge>{`${group.cores} cores`}</Badge>
      </div>
      <div className="text-[24px] font-bold" style={{ color: READABLE[group.color] ?? group.color }} data-testid={`${testId}-mean`}>
        {group.mean.toFixed(0)}%
      </div>
      <div className="my-2">
        <UsageBar percent={group.mean} height={6} fill={FILL[group.color]} />
      </div>
      <div className="text-[12px] text-white/85">~{group.watts.toFixed(1)} W estimated</div>
      <div className="mt-1 text-[12px] text-white/95">{blurb}</div>
      {warning && <div className="mt-2 text-[12px] text-[#FEF0CC]">{warning}</div>}
    </div>
  );
}
