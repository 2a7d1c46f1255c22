// What the Agent view computes: texts of the figures and times, the scan overlay's progress curve,
// the size and age fields of the file filter, the findings' totals, the health recommendations, and
// the record a save sends.

import type { AgentRunHistoryEntry, AgentScanResult, AgentState, AgentSystemSummary } from "../../bridge/commands";
import type { GridIntensityResolution } from "../../carbon/model";

export const AGENT_SCAN_STATUS_TEXTS = [
  "Scanning files...",
  "Checking startup programs...",
  "Analyzing background processes...",
  "Reading system health...",
  "Compiling findings...",
] as const;

export type SizeUnit = "KB" | "MB" | "GB";
export const SIZE_UNIT_KB: Readonly<Record<SizeUnit, number>> = { KB: 1, MB: 1024, GB: 1_048_576 };
export const SIZE_UNIT_MAX: Readonly<Record<SizeUnit, number>> = { KB: 1000, MB: 1000, GB: 10 };
export const FINDINGS_PER_PAGE = 10;
export const PROGRESS_TICK_MS = 100;
export const STATUS_TICK_MS = 800;
export const OVERLAY_CLOSE_MS = 600;
export const SAVE_DELAY_MS = 400;
export const MIN_AGE_DAYS = 7;
export const MAX_AGE_DAYS = 730;

const grouped = new Intl.NumberFormat("en-GB", { maximumFractionDigits: 0 });

/** Whole number with English (United Kingdom) digit grouping. */
export function groupedInt(n: number): string {
  return grouped.format(Math.round(n));
}

const usable = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

/** The lifetime CO2 as a large figure and its unit. */
export function co2Figure(g: unknown): { value: string; unit: string } {
  if (!usable(g)) return { value: "0", unit: "g" };
  if (g < 1000) return { value: groupedInt(g), unit: "g" };
  return { value: (g / 1000).toFixed(2), unit: "kg" };
}

/** The lifetime energy as a large figure and its unit. */
export function energyFigure(kwh: unknown): { value: string; unit: string } {
  if (!usable(kwh)) return { value: "0", unit: "Wh" };
  if (kwh < 1) return { value: groupedInt(kwh * 1000), unit: "Wh" };
  return { value: kwh.toFixed(1), unit: "kWh" };
}

export function formatCo2Text(g: unknown): string {
  if (!usable(g)) return "0 g CO2";
  if (g < 1000) return `${groupedInt(g)} g CO2`;
  return `${(g / 1000).toFixed(2)} kg CO2`;
}

export function formatEnergyText(kwh: unknown): string {
  if (!usable(kwh)) return "0 kWh";
  if (kwh < 1) return `${groupedInt(kwh * 1000)} Wh`;
  return `${kwh.toFixed(1)} kWh`;
}

const relative = new Intl.RelativeTimeFormat("en-GB", { numeric: "auto" });

/** "3 hours ago", "yesterday", "now"; "never" for a missing or unreadable time. */
export function formatRelativeTime(time: string | null | undefined, now: number = Date.now()): string {
  if (!time) return "never";
  const t = Date.parse(time);
  if (Number.isNaN(t)) return "never";
  const s = (t - now) / 1000;
  const a = Math.abs(s);
  if (a < 60) return relative.format(Math.round(s), "second");
  if (a < 3600) return relative.format(Math.round(s / 60), "minute");
  if (a < 86_400) return relative.format(Math.round(s / 3600), "hour");
  if (a < 2_592_000) return relative.format(Math.round(s / 86_400), "day");
  if (a < 31_536_000) return relative.format(Math.round(s / 2_592_000), "month");
  return relative.format(Math.round(s / 31_536_000), "year");
}

/** The "Next scan" card's main text. */
export function nextScanText(state: Pick<AgentState, "schedule" | "last_run"> | null, now: number = Date.now()): string {
  if (!state || state.schedule === "manual") return "On demand";
  const last = state.last_run ? Date.parse(state.last_run) : NaN;
  if (Number.isNaN(last)) return "After first run";
  const due = last + (state.schedule === "weekly" ? 168 : 24) * 3_600_000;
  if (due <= now) return "now";
  const h = Math.round((due - now) / 3_600_000);
  if (h < 24) return `in ${h} ${h === 1 ? "hour" : "hours"}`;
  const d = Math.round(h / 24);
  return `in ${d} ${d === 1 ? "day" : "days"}`;
}

export function capitalise(s: string): string {
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}

/** The small grid line under the lifetime figures, split around its link. */
export function gridLine(r: Pick<GridIntensityResolution, "dataQuality" | "gPerKwh" | "countryName" | "provider" | "tier">): {
  text: string;
  link: string | null;
} {
  const g = Math.round(r.gPerKwh);
  if (r.dataQuality === "global_default") return { text: `Based on global default (${g} g CO2/kWh) · `, link: "set your country" };
  if (r.dataQuality === "country_average")
    return { text: `Based on ${r.countryName} grid average (${g} g CO2/kWh) · `, link: "set your provider for accuracy" };
  return { text: `Based on ${r.provider} (Tier ${r.tier} in ${r.countryName}) · ${g} g CO2/kWh`, link: null };
}

/** The overlay's progress after `elapsedMs`: an ease-out curve that reaches 90 after 6 s and stays. */
export function scanProgress(elapsedMs: number): number {
  const t = elapsedMs / 6000;
  if (t >= 1) return 90;
  if (t <= 0) return 0;
  return 90 * (1 - Math.pow(1 - t, 3));
}

/** The percentage the overlay prints: rounded and held to 0-100. */
export function progressLabel(p: number): string {
  return `${Math.min(100, Math.max(0, Math.round(p)))}%`;
}

/** The file filter's size shown in `unit`. */
export function autoSizeUnit(kb: number): string {
  const one = (v: number) => String(Math.round(v * 10) / 10);
  if (kb >= 1_048_576) return `${one(kb / 1_048_576)} GB`;
  if (kb >= 1024) return `${one(kb / 1024)} MB`;
  return `${kb} KB`;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The number the size field and slider show in `unit`. */
export function sizeFieldValue(minSizeKb: number, unit: SizeUnit): number {
  return clamp(Math.round(minSizeKb / SIZE_UNIT_KB[unit]), 1, SIZE_UNIT_MAX[unit]);
}

/** A whole number typed into a field, or null for anything else. */
export function wholeNumber(text: string): number | null {
  const t = text.trim();
  if (!/^-?\d+$/.test(t)) return null;
  return Number(t);
}

/** min_size_kb for a typed size in `unit`, or null when the text is no whole number. */
export function sizeFromField(text: string, unit: SizeUnit): number | null {
  const v = wholeNumber(text);
  if (v === null) return null;
  return clamp(v, 1, SIZE_UNIT_MAX[unit]) * SIZE_UNIT_KB[unit];
}

const ORDER: Readonly<Record<SizeUnit, number>> = { KB: 0, MB: 1, GB: 2 };

/** min_size_kb after choosing another unit: a number that fits the larger unit keeps its digits. */
export function convertSizeUnit(minSizeKb: number, from: SizeUnit, to: SizeUnit): number {
  const shown = sizeFieldValue(minSizeKb, from);
  if (ORDER[to] > ORDER[from] && shown >= 1 && shown <= SIZE_UNIT_MAX[to]) return shown * SIZE_UNIT_KB[to];
  return clamp(Math.round(minSizeKb / SIZE_UNIT_KB[to]), 1, SIZE_UNIT_MAX[to]) * SIZE_UNIT_KB[to];
}

/** min_age_days for a typed age, or null when the text is no whole number. */
export function ageFromField(text: string): number | null {
  const v = wholeNumber(text);
  return v === null ? null : clamp(v, MIN_AGE_DAYS, MAX_AGE_DAYS);
}

/** "(1.1 years)" after an age above a year, else "". */
export function ageYearsText(days: number): string {
  return days > 365 ? `(${(days / 365).toFixed(1)} years)` : "";
}

export function findingsCount(r: AgentScanResult | null): number {
  return r ? r.files.length + r.startup.length + r.processes.length : 0;
}

/** The "Files" section's own text while it has no candidates. */
export function filesSectionText(state: AgentState | null): string {
  if (!state) return "All clear";
  const f = state.file_filter;
  if (!f.folders.length) return "No folders configured";
  return `0 items match · ${f.folders.length} folders, ≥${autoSizeUnit(f.min_size_kb)}, ≥${f.min_age_days} days`;
}

/** The processes' totals: CO2 grams and kWh of eight hours of their draw. */
export function processTotals(r: AgentScanResult): { co2: number; kwh: number } {
  let co2 = 0;
  let kwh = 0;
  for (const p of r.processes) {
    co2 += p.co2_savings_g;
    kwh += (p.watts * 8) / 1000;
  }
  return { co2, kwh };
}

export type RecommendationAction = "processes" | "clean" | "restart" | "battery";
export interface HealthRecommendation {
  title: string;
  reason: string;
  button: string;
  action: RecommendationAction;
}

/** The rows under "Recommendations", in rule order. */
export function buildHealthRecommendations(s: AgentSystemSummary): HealthRecommendation[] {
  const out: HealthRecommendation[] = [];
  const r0 = (v: number) => Math.round(v);
  if (s.ram_band !== "healthy")
    out.push({ title: "Memory pressure", reason: `RAM usage at ${r0(s.ram_used_percent)}%`, button: "Close memory-heavy apps", action: "processes" });
  if (s.disk_band !== "healthy")
    out.push({ title: "Disk almost full", reason: `Storage at ${r0(s.disk_used_percent)}%`, button: "Free disk space", action: "clean" });
  if (s.cpu_temp_c !== null && s.cpu_temp_c > 80)
    out.push({
      title: "CPU running hot",
      reason: `Processor at ${r0(s.cpu_temp_c)}°C (target below 80°C)`,
      button: "Close heavy processes",
      action: "processes",
    });
  if (s.uptime_band !== "healthy")
    out.push({
      title: "Long uptime",
      reason: `Running for ${(s.uptime_hours / 24).toFixed(1)} days. Restart clears caches and stuck memory.`,
      button: "Restart now",
      action: "restart",
    });
  if (s.battery_health_percent !== null && s.battery_health_percent < 70)
    out.push({
      title: "Battery wear detected",
      reason: `Battery at ${r0(s.battery_health_percent)}% of design capacity`,
      button: "View battery details",
      action: "battery",
    });
  return out;
}

const runTime = new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit", hour12: false });

/** One row of "Recent runs": its left and right texts. */
export function runRow(e: AgentRunHistoryEntry, now: number = Date.now()): { left: string; right: string } {
  const t = Date.parse(e.scanned_at);
  const time = Number.isNaN(t) ? "" : runTime.format(new Date(t)).replace(" at ", ", ");
  const n = e.candidate_count;
  return {
    left: `${formatRelativeTime(e.scanned_at, now)} · ${time} · ${groupedInt(n)} ${n === 1 ? "finding" : "findings"}`,
    right: `${formatCo2Text(e.total_co2_savings_g)} · ${formatEnergyText(e.total_energy_savings_kwh)}`,
  };
}

/** The view's own fields: what a save carries from the view's copy. */
export type ViewFields = Pick<AgentState, "schedule" | "trust_files" | "trust_startup" | "trust_processes" | "trust_system" | "file_filter">;

export function viewFields(s: AgentState): ViewFields {
  return {
    schedule: s.schedule,
    trust_files: s.trust_files,
    trust_startup: s.trust_startup,
    trust_processes: s.trust_processes,
    trust_system: s.trust_system,
    file_filter: s.file_filter,
  };
}

/** The record a save sends: the state as stored now, with the view's own fields laid over it. */
export function recordToSave(stored: AgentState, view: AgentState): AgentState {
  return { ...stored, ...viewFields(view) };
}
