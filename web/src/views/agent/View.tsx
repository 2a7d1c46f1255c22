// The Agent view: what the background agent has found, its recommendation of the day, the schedule,
// a scan run from here with its overlay, the latest findings, the automation preferences, the file
// scan settings and the recent runs.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import {
  invoke,
  type AgentFileFilter,
  type AgentProcessCandidate,
  type AgentScanResult,
  type AgentState,
  type DailyPreview,
  type TrustLevel,
} from "../../bridge/commands";
import { AGENT_RUN_COMPLETE_EVENT } from "../../bridge/events";
import { resolveGridIntensity, type GridIntensityResolution } from "../../carbon/model";
import { Card } from "../../components/Card";
import { LeafMark } from "../../components/LeafMark";
import { useBackendEvent } from "../../hooks/useBackendEvent";
import { COUNTRY_CHANGED_EVENT, PROVIDER_CHANGED_EVENT, navigateTo } from "../../lib/pageEvents";
import { ONBOARDING_DATA_KEY } from "../../lib/storageKeys";
import { FileFilterEditor } from "./FileFilterEditor";
import { FindingsList, FindingsSection, HealthRecommendations, RestartDialog, SystemHealthTiles, overallText } from "./Findings";
import {
  AGENT_SCAN_STATUS_TEXTS,
  OVERLAY_CLOSE_MS,
  PROGRESS_TICK_MS,
  SAVE_DELAY_MS,
  STATUS_TICK_MS,
  capitalise,
  co2Figure,
  energyFigure,
  filesSectionText,
  findingsCount,
  formatCo2Text,
  formatRelativeTime,
  gridLine,
  groupedInt,
  nextScanText,
  processTotals,
  recordToSave,
  runRow,
  scanProgress,
  type HealthRecommendation,
} from "./model";
import { AgentScanOverlay } from "./ScanOverlay";

type Section = "files" | "startup" | "processes" | "system";
const TRUST_ROWS: [keyof Pick<AgentState, "trust_files" | "trust_startup" | "trust_processes" | "trust_system">, string][] = [
  ["trust_files", "Files"],
  ["trust_startup", "Startup programs"],
  ["trust_processes", "Background processes"],
  ["trust_system", "System health"],
];
const TRUST_COLOURS: Record<TrustLevel, string> = { auto: "#1ECB77", ask: "#0914C1", skip: "rgba(255,255,255,0.85)" };

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error && e.message) return e.message;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") return (e as { message: string }).message;
  return "Unknown error";
}

function linkKeys(fn: () => void) {
  return {
    role: "link",
    tabIndex: 0,
    onClick: fn,
    onKeyDown: (e: KeyboardEvent) => {
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        fn();
      }
    },
  };
}

export function AgentView() {
  const [state, setState] = useState<AgentState | null>(null);
  const [latest, setLatest] = useState<AgentScanResult | null>(null);
  const [scanning, setScanning] = useState(false);
  const [progress, setProgress] = useState(0);
  const [status, setStatus] = useState<string | null>(null);
  const [scanError, setScanError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Record<Section, boolean>>({ files: false, startup: false, processes: false, system: false });
  const [busyPid, setBusyPid] = useState<number | null>(null);
  const [resolution, setResolution] = useState<GridIntensityResolution>(() => resolveGridIntensity());
  const [preview, setPreview] = useState<DailyPreview | null>(null);
  const [restartOpen, setRestartOpen] = useState(false);

  const mounted = useRef(true);
  const stateRef = useRef<AgentState | null>(null);
  const running = useRef(false);
  const timers = useRef<{ progress?: number; status?: number; close?: number; save?: number }>({});
  const saveChain = useRef<Promise<void>>(Promise.resolve());

  const keepState = useCallback((s: AgentState | null) => {
    stateRef.current = s;
    if (mounted.current) setState(s);
  }, []);

  // ---- Grid intensity -------------------------------------------------------------------------
  const syncGrid = useCallback(() => {
    const r = resolveGridIntensity();
    setResolution(r);
    if (r.dataQuality === "global_default")
      console.warn("[Agent] no onboarding country set, falling back to global default grid intensity");
    invoke("set_user_grid_intensity", { gPerKwh: r.gPerKwh }).catch((e) => console.error("[Agent] set_user_grid_intensity failed:", e));
    return r;
  }, []);

  useEffect(() => {
    mounted.current = true;
    syncGrid();
    invoke("get_agent_state")
      .then((s) => keepState(s))
      .catch((e) => console.error("[Agent] get_agent_state failed:", e));
    const onStorage = (e: StorageEvent) => {
      if (e.key === ONBOARDING_DATA_KEY) syncGrid();
    };
    window.addEventListener(COUNTRY_CHANGED_EVENT, syncGrid);
    window.addEventListener(PROVIDER_CHANGED_EVENT, syncGrid);
    window.addEventListener("storage", onStorage);
    const t = timers.current;
    return () => {
      mounted.current = false;
      window.removeEventListener(COUNTRY_CHANGED_EVENT, syncGrid);
      window.removeEventListener(PROVIDER_CHANGED_EVENT, syncGrid);
      window.removeEventListener("storage", onStorage);
      window.clearInterval(t.progress);
      window.clearInterval(t.status);
      window.clearTimeout(t.close);
      // A pending delayed save still goes out: the user made the change.
      if (t.save !== undefined) {
        window.clearTimeout(t.save);
        t.save = undefined;
        const copy = stateRef.current;
        if (copy) void persist(copy);
      }
    };
    // persist reads only refs, so it need not be a dependency.
  }, [keepState, syncGrid]);

  // The daily preview, again whenever the latest result changes.
  const latestKey = latest?.scanned_at ?? "";
  useEffect(() => {
    invoke("agent_daily_preview", {})
      .then((p) => mounted.current && setPreview(p))
      .catch((e) => console.error("[Agent] agent_daily_preview failed:", e));
  }, [latestKey]);

  useBackendEvent(AGENT_RUN_COMPLETE_EVENT, (result) => {
    setLatest(result);
    invoke("get_agent_state")
      .then((s) => keepState(s))
      .catch(() => undefined);
  });

  // ---- Saving ---------------------------------------------------------------------------------
  // Each save reads the stored state again and lays the view's own fields over it, so nothing the
  // backend changed meanwhile (runs, figures, cooldowns, settings) is rolled back. Saves go in order.
  function persist(copy: AgentState): Promise<void> {
    saveChain.current = saveChain.current.then(async () => {
      let stored: AgentState = copy;
      try {
        stored = await invoke("get_agent_state");
      } catch {
        // The backend keeps only the view's fields of what it is sent.
      }
      try {
        await invoke("save_agent_state", { state: recordToSave(stored, stateRef.current ?? copy) });
      } catch (e) {
        console.error("[Agent] save_agent_state failed:", e);
      }
    });
    return saveChain.current;
  }

  const saveNow = (next: AgentState) => {
    window.clearTimeout(timers.current.save);
    timers.current.save = undefined;
    keepState(next);
    void persist(next);
  };

  const saveLater = (next: AgentState) => {
    keepState(next);
    window.clearTimeout(timers.current.save);
    timers.current.save = window.setTimeout(() => {
      timers.current.save = undefined;
      if (stateRef.current) void persist(stateRef.current);
    }, SAVE_DELAY_MS);
  };

  const changeFilter = (f: AgentFileFilter, delayed: boolean) => {
    const s = stateRef.current;
    if (!s) return;
    const next = { ...s, file_filter: f };
    if (delayed) saveLater(next);
    else saveNow(next);
  };

  const pickFolder = async () => {
    try {
      const chosen = await invoke("pick_folder");
      const s = stateRef.current;
      if (!chosen || !s || s.file_filter.folders.includes(chosen)) return;
      changeFilter({ ...s.file_filter, folders: [...s.file_filter.folders, chosen] }, false);
    } catch (e) {
      console.error("[Agent] pick_folder failed:", e);
    }
  };

  const resetFilter = async () => {
    window.clearTimeout(timers.current.save);
    timers.current.save = undefined;
    try {
      keepState(await invoke("reset_file_filter"));
    } catch (e) {
      console.error("[Agent] reset_file_filter failed:", e);
    }
  };

  // ---- Scanning -------------------------------------------------------------------------------
  const stopTimers = () => {
    window.clearInterval(timers.current.progress);
    window.clearInterval(timers.current.status);
  };

  const runScan = async () => {
    if (running.current) return;
    running.current = true;
    setScanning(true);
    setProgress(0);
    setScanError(null);
    setStatus(AGENT_SCAN_STATUS_TEXTS[0]);
    const started = Date.now();
    let statusIndex = 0;
    timers.current.progress = window.setInterval(() => setProgress(scanProgress(Date.now() - started)), PROGRESS_TICK_MS);
    timers.current.status = window.setInterval(() => {
      statusIndex = (statusIndex + 1) % AGENT_SCAN_STATUS_TEXTS.length;
      setStatus(AGENT_SCAN_STATUS_TEXTS[statusIndex]);
    }, STATUS_TICK_MS);
    const r = syncGridForScan();
    try {
      const result = await invoke("run_agent_scan", { gridIntensityGCo2PerKwh: r.gPerKwh });
      try {
        keepState(await invoke("save_agent_run", { result }));
      } catch (e) {
        console.error("[Agent] save_agent_run failed:", e);
      }
      stopTimers();
      if (!mounted.current) return;
      setProgress(100);
      setLatest(result);
      timers.current.close = window.setTimeout(() => {
        running.current = false;
        setScanning(false);
      }, OVERLAY_CLOSE_MS);
    } catch (e) {
      stopTimers();
      running.current = false;
      if (!mounted.current) return;
      setScanning(false);
      setScanError(errorText(e));
    }
  };
  const syncGridForScan = () => {
    const r = resolveGridIntensity();
    setResolution(r);
    return r;
  };

  const closeProcess = async (p: AgentProcessCandidate) => {
    setBusyPid(p.pid);
    try {
      await invoke("kill_process", { pid: p.pid });
      if (mounted.current) setLatest((cur) => (cur ? { ...cur, processes: cur.processes.filter((x) => x.pid !== p.pid) } : cur));
    } catch (e) {
      console.error("[Agent] kill_process failed:", e);
    } finally {
      if (mounted.current) setBusyPid(null);
    }
  };

  const onRecommendation = (r: HealthRecommendation) => {
    if (r.action === "processes") {
      setExpanded((x) => ({ ...x, processes: true }));
      window.setTimeout(() => document.getElementById("agent-processes-section")?.scrollIntoView({ behavior: "smooth" }), 0);
    } else if (r.action === "clean") navigateTo("clean");
    else if (r.action === "battery") navigateTo("battery");
    else setRestartOpen(true);
  };

  // ---- Drawing --------------------------------------------------------------------------------
  const co2 = co2Figure(state?.lifetime_co2_savings_g);
  const energy = energyFigure(state?.lifetime_energy_savings_kwh);
  const grid = gridLine(resolution);
  const kind = preview?.kind ?? "first_run";
  const pending = findingsCount(latest);
  const history = state?.history ?? [];
  const loaded = state !== null;

  return (
    <div className="p-6 text-white">
      <div className="mb-5 flex items-center gap-3">
        <LeafMark size={20} />
        <div>
          <h1 className="m-0 text-[24px] font-bold">Velmo Agent</h1>
          <div className="mt-0.5 text-[13px] text-white/70">Your always-on optimisation co-pilot</div>
        </div>
      </div>

      <div className="mb-4 grid gap-4" style={{ gridTemplateColumns: "3fr 2fr" }}>
        <Card data-testid="found-by-agent">
          <div className="text-[13px] text-white/70">Found by your Agent</div>
          <div className="mt-2 flex items-end gap-6">
            <div>
              <span data-testid="lifetime-co2" className="text-[32px] font-bold">
                {co2.value}
              </span>{" "}
              <span className="text-[14px] text-white/70">{co2.unit}</span>
            </div>
            <div className="h-10 w-px bg-white/20" />
            <div>
              <span data-testid="lifetime-energy" className="text-[32px] font-bold">
                {energy.value}
              </span>{" "}
              <span className="text-[14px] text-white/70">{energy.unit}</span>
            </div>
          </div>
          <div className="mt-3 flex items-center gap-1.5 text-[13px]">
            {state && state.lifetime_runs > 0 ? (
              <>
                <LeafMark size={14} motion="sway" />
                <span>Agent active · {groupedInt(state.lifetime_runs)} {state.lifetime_runs === 1 ? "run" : "runs"} since April</span>
              </>
            ) : (
              <span>Agent ready · run your first scan</span>
            )}
          </div>
          <div data-testid="grid-line" className="mt-2 text-[11px] text-white/75">
            {grid.text}
            {grid.link && (
              <span className="cursor-pointer underline" {...linkKeys(() => navigateTo("profile"))}>
                {grid.link}
              </span>
            )}
          </div>
        </Card>
        <Card data-testid="agent-recommendation">
          <div className="text-[13px] text-white/75">Agent&apos;s recommendation</div>
          <div className="mt-2 text-[16px] font-semibold">{preview?.tile_line_1 ?? "Ready when you are"}</div>
          <div className="mt-1 text-[13px] text-white/80">{preview?.tile_line_2 ?? "Run your first scan to see what I can find."}</div>
          <div className="mt-3 flex items-center gap-3">
            {kind !== "all_clear" && (
              <button
                type="button"
                disabled={scanning}
                onClick={runScan}
                className="cursor-pointer rounded-control border-none bg-action-green px-4 py-2 text-[13px] font-semibold text-white disabled:cursor-default disabled:opacity-60"
              >
                {scanning ? "Scanning..." : "Run Agent"}
              </button>
            )}
            {kind === "ready" && latest && (
              <span
                className="cursor-pointer text-[13px] underline"
                {...linkKeys(() => document.getElementById("latest-findings")?.scrollIntoView({ behavior: "smooth" }))}
              >
                Review findings
              </span>
            )}
          </div>
        </Card>
      </div>

      {scanError && (
        <div role="alert" className="mb-4 text-[14px] text-[#fca5a5]">
          Scan failed: {scanError}
        </div>
      )}

      <div className="mb-4 grid grid-cols-2 gap-4">
        <Card pad="md">
          <div className="text-[13px] text-white/70">Next scan</div>
          <div data-testid="next-scan" className="my-1 text-[22px] font-bold">
            {nextScanText(state)}
          </div>
          <div className="text-[12px] text-white/75">
            {state?.last_run ? `${capitalise(state.schedule)} schedule · last run ${formatRelativeTime(state.last_run)}` : "Never run yet"}
          </div>
        </Card>
        <Card pad="md">
          <div className="text-[13px] text-white/80">Findings pending</div>
          <div data-testid="findings-pending" className="my-1 text-[22px] font-bold">
            {pending} {pending === 1 ? "item" : "items"}
          </div>
          <div className="text-[12px] text-white/80">
            {pending > 0 ? `${formatCo2Text(latest?.total_co2_savings_g)} reclaimable · review below` : "All clear"}
          </div>
        </Card>
      </div>

      <Card pad="md" className="mb-4">
        <div className="flex items-center gap-3">
          <div className="flex-1">
            <div className="text-[14px] font-semibold">Schedule</div>
            <div className="text-[12px] text-white/70">Tap to change</div>
          </div>
          {(["manual", "daily", "weekly"] as const).map((v) => (
            <button
              key={v}
              type="button"
              aria-pressed={state?.schedule === v}
              disabled={!loaded}
              onClick={() => state && state.schedule !== v && saveNow({ ...state, schedule: v })}
              className={`cursor-pointer rounded-full border-none px-4 py-1.5 text-[13px] font-semibold disabled:cursor-default disabled:opacity-50 ${
                state?.schedule === v ? "bg-white text-[#0914C1]" : "bg-white/10 text-white"
              }`}
            >
              {capitalise(v)}
            </button>
          ))}
        </div>
      </Card>

      {latest && (
        <div className="mb-4">
          <h2 id="latest-findings" className="mb-3 mt-0 text-[18px] font-semibold">
            Latest findings · {pending} pending
          </h2>
          <FindingsSection
            title="Files"
            count={latest.files.length}
            ownText={latest.files.length === 0 ? filesSectionText(state) : undefined}
            expanded={expanded.files}
            onToggle={() => setExpanded((x) => ({ ...x, files: !x.files }))}
          />
          <FindingsSection
            title="Startup programs"
            count={latest.startup.length}
            expanded={expanded.startup}
            onToggle={() => setExpanded((x) => ({ ...x, startup: !x.startup }))}
          />
          <div id="agent-processes-section">
            <FindingsSection
              title="Background processes"
              count={latest.processes.length}
              totals={processTotals(latest)}
              expanded={expanded.processes}
              onToggle={() => setExpanded((x) => ({ ...x, processes: !x.processes }))}
            >
              <FindingsList processes={latest.processes} resetKey={latest.scanned_at} busyPid={busyPid} onClose={closeProcess} />
            </FindingsSection>
          </div>
          <FindingsSection
            title="System health"
            count={null}
            ownText={overallText(latest.system)}
            alwaysBody
            expanded={expanded.system}
            onToggle={() => setExpanded((x) => ({ ...x, system: !x.system }))}
          >
            <SystemHealthTiles s={latest.system} />
            <HealthRecommendations s={latest.system} onAction={onRecommendation} />
          </FindingsSection>
        </div>
      )}

      <Card pad="md" className="mb-4">
        <div className="mb-2 text-[14px] font-semibold">Automation preferences</div>
        {TRUST_ROWS.map(([key, label]) => (
          <div key={key} className="flex items-center gap-3 py-1.5">
            <span className="flex-1 text-[14px]">{label}</span>
            {(["auto", "ask", "skip"] as const).map((v) => {
              const active = state?.[key] === v;
              return (
                <button
                  key={v}
                  type="button"
                  aria-label={`${label}: ${capitalise(v)}`}
                  aria-pressed={active}
                  disabled={!loaded}
                  onClick={() => state && state[key] !== v && saveNow({ ...state, [key]: v })}
                  className="cursor-pointer rounded-full border-none px-3 py-1 text-[12px] font-semibold disabled:cursor-default disabled:opacity-50"
                  style={{
                    background: active ? TRUST_COLOURS[v] : "rgba(255,255,255,0.1)",
                    color: active && v === "skip" ? "#0914C1" : "#fff",
                  }}
                >
                  {capitalise(v)}
                </button>
              );
            })}
          </div>
        ))}
      </Card>

      <Card pad="md" className="mb-4">
        <div className="mb-2 text-[14px] font-semibold">File scan settings</div>
        {state ? (
          <FileFilterEditor filter={state.file_filter} onChange={changeFilter} onPickFolder={pickFolder} onReset={resetFilter} />
        ) : (
          <div className="text-[13px] text-white/70">Loading settings...</div>
        )}
      </Card>

      <Card pad="md">
        <div className="mb-2 text-[14px] font-semibold">Recent runs</div>
        {history.length === 0 ? (
          <div className="text-[13px] text-white/75">No runs yet</div>
        ) : (
          [...history]
            .reverse()
            .slice(0, 5)
            .map((e, i) => {
              const row = runRow(e);
              return (
                <div key={`${e.scanned_at}-${i}`} data-testid="run-row" className="flex justify-between border-b border-white/10 py-1.5 text-[13px] last:border-none">
                  <span>{row.left}</span>
                  <span className="text-white/80">{row.right}</span>
                </div>
              );
            })
        )}
      </Card>

      {scanning && <AgentScanOverlay progress={progress} status={status} />}
      <RestartDialog
        open={restartOpen}
        onClose={() => setRestartOpen(false)}
        restart={async () => {
          await invoke("restart_system");
        }}
      />
    </div>
  );
}
