// The latest scan's findings: the four sections, the process list with its pager, the health tiles
// and recommendations, and the restart dialog.

import { useEffect, useState, type ReactNode } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import type { AgentProcessCandidate, AgentSystemSummary } from "../../bridge/commands";
import { Dialog, DialogContent, DialogTitle } from "../../components/ui/dialog";
import { FINDINGS_PER_PAGE, buildHealthRecommendations, capitalise, formatCo2Text, formatEnergyText, type HealthRecommendation } from "./model";

export function FindingsSection({
  title,
  count,
  ownText,
  totals,
  expanded,
  onToggle,
  alwaysBody,
  children,
}: {
  title: string;
  count: number | null;
  ownText?: string;
  totals?: { co2: number; kwh: number };
  expanded: boolean;
  onToggle: () => void;
  alwaysBody?: boolean;
  children?: ReactNode;
}) {
  const right = ownText ?? (count === 0 ? "All clear" : totals ? `${formatCo2Text(totals.co2)} · ${formatEnergyText(totals.kwh)}` : "");
  const faded = count === 0 && ownText === undefined;
  const header = count === null ? title : `${title} · ${count} ${count === 1 ? "item" : "items"}`;
  return (
    <div className="mb-2 rounded-panel border border-white/10 bg-white/5" style={{ opacity: faded ? 0.6 : 1 }}>
      <button
        type="button"
        aria-expanded={expanded}
        onClick={onToggle}
        className="flex w-full cursor-pointer items-center gap-2 border-none bg-transparent px-4 py-3 text-left text-[14px] font-semibold text-white"
      >
        {expanded ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
        <span className="flex-1">{header}</span>
        <span className="text-[12px] font-normal text-white/70">{right}</span>
      </button>
      {expanded && ((count ?? 0) > 0 || alwaysBody) && <div className="px-4 pb-4">{children}</div>}
    </div>
  );
}

const PAGER = "cursor-pointer rounded border-none bg-white/10 px-2 py-1 text-[12px] text-white disabled:cursor-default disabled:opacity-40";

export function FindingsList({
  processes,
  resetKey,
  busyPid,
  onClose,
}: {
  processes: AgentProcessCandidate[];
  resetKey: string;
  busyPid: number | null;
  onClose: (p: AgentProcessCandidate) => void;
}) {
  const [page, setPage] = useState(0);
  useEffect(() => setPage(0), [resetKey]);
  const pages = Math.max(1, Math.ceil(processes.length / FINDINGS_PER_PAGE));
  const current = Math.min(page, pages - 1);
  const rows = processes.slice(current * FINDINGS_PER_PAGE, (current + 1) * FINDINGS_PER_PAGE);
  return (
    <div data-testid="findings-list">
      {rows.map((p) => (
        <div key={p.pid} data-testid="finding-row" className="flex items-center gap-3 border-b border-white/10 py-2 last:border-none">
          <div className="min-w-0 flex-1">
            <div className="overflow-hidden text-ellipsis whitespace-nowrap text-[14px] font-medium">{p.name}</div>
            <div className="text-[12px] text-white/65">
              {[`${p.cpu_percent.toFixed(1)}% CPU`, `${p.ram_mb} MB RAM`, `~${p.watts.toFixed(1)} W`, `${formatCo2Text(p.co2_savings_g)} discoverable`].join(" · ")}
            </div>
          </div>
          <button
            type="button"
            disabled={busyPid === p.pid}
            onClick={() => onClose(p)}
            className="cursor-pointer rounded-control border border-white/25 bg-white/10 px-3 py-1 text-[12px] text-white disabled:cursor-default disabled:opacity-60"
          >
            {busyPid === p.pid ? "Working..." : "Close"}
          </button>
        </div>
      ))}
      {pages > 1 && (
        <div className="mt-2 flex items-center justify-center gap-2 text-[12px]">
          <button type="button" className={PAGER} disabled={current === 0} onClick={() => setPage(0)}>
            {"<<"}
          </button>
          <button type="button" className={PAGER} disabled={current === 0} onClick={() => setPage(current - 1)}>
            {"<"}
          </button>
          <span>
            Page {current + 1} of {pages}
          </span>
          <button type="button" className={PAGER} disabled={current === pages - 1} onClick={() => setPage(current + 1)}>
            {">"}
          </button>
          <button type="button" className={PAGER} disabled={current === pages - 1} onClick={() => setPage(pages - 1)}>
            {">>"}
          </button>
        </div>
      )}
    </div>
  );
}

export function SystemHealthTiles({ s }: { s: AgentSystemSummary }) {
  const tiles: [string, string][] = [
    ["RAM", `${s.ram_used_percent.toFixed(1)}%`],
    ["Disk", `${s.disk_used_percent.toFixed(1)}%`],
    ["Uptime", `${s.uptime_hours.toFixed(1)} h`],
  ];
  if (s.cpu_temp_c !== null) tiles.push(["CPU temp", `${s.cpu_temp_c.toFixed(0)} °C`]);
  if (s.battery_health_percent !== null) tiles.push(["Battery", `${s.battery_health_percent.toFixed(0)}%`]);
  return (
    <div className="grid gap-2" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(120px, 1fr))" }}>
      {tiles.map(([label, value]) => (
        <div key={label} className="rounded-panel bg-white/8 px-3 py-2">
          <div className="text-[11px] uppercase tracking-wide text-white/60">{label}</div>
          <div className="text-[18px] font-semibold">{value}</div>
        </div>
      ))}
    </div>
  );
}

export function HealthRecommendations({ s, onAction }: { s: AgentSystemSummary; onAction: (r: HealthRecommendation) => void }) {
  const recs = s.overall_health === "good" ? [] : buildHealthRecommendations(s);
  return (
    <div className="mt-4">
      <div className="mb-2 text-[13px] font-semibold">Recommendations</div>
      {recs.length === 0 ? (
        <div className="rounded-panel bg-white/5 px-3 py-2">
          <div className="text-[14px] font-medium">All systems healthy</div>
          <div className="text-[12px] text-white/65">No action needed right now</div>
        </div>
      ) : (
        recs.map((r) => (
          <div key={r.title} className="mb-2 flex items-center gap-3 rounded-panel bg-white/5 px-3 py-2">
            <div className="min-w-0 flex-1">
              <div className="text-[14px] font-medium">{r.title}</div>
              <div className="text-[12px] text-white/65">{r.reason}</div>
            </div>
            <button
              type="button"
              onClick={() => onAction(r)}
              className="cursor-pointer rounded-control border-none px-3 py-1.5 text-[12px] font-semibold text-white"
              style={{ background: r.action === "restart" ? "#1ECB77" : "#0914C1" }}
            >
              {r.button}
            </button>
          </div>
        ))
      )}
    </div>
  );
}

export function overallText(s: AgentSystemSummary): string {
  return capitalise(s.overall_health);
}

export function RestartDialog({ open, onClose, restart }: { open: boolean; onClose: () => void; restart: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (open) setError(null);
  }, [open]);
  const press = async () => {
    setBusy(true);
    setError(null);
    try {
      await restart();
    } catch (e) {
      setError(typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent width={380}>
        <div className="-m-6 rounded-card p-6" style={{ background: "linear-gradient(135deg, #0914C1, #1ECB77)" }}>
          <img src="/velmo-logo-v9-white-32.png" alt="" width={32} height={32} />
          <DialogTitle className="mb-1 mt-3 text-[18px] font-semibold">Restart Your PC</DialogTitle>
          <p className="mt-0 text-[14px] text-white/85">Velmo will restart your PC immediately. Save any open work before continuing.</p>
          {error && (
            <div role="alert" className="mb-3 rounded-control bg-[#dc2626]/30 px-3 py-2 text-[13px]">
              {error}
            </div>
          )}
          <div className="flex justify-end gap-2">
            <button type="button" className="cursor-pointer rounded-control border border-white/40 bg-transparent px-4 py-2 text-[13px] text-white" onClick={onClose}>
              Cancel
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={press}
              className="cursor-pointer rounded-control border-none bg-white px-4 py-2 text-[13px] font-semibold text-[#0914C1] disabled:opacity-60"
            >
              {busy ? "Restarting..." : "Restart now"}
            </button>
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
