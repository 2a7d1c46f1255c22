// The Activity view's rules as plain functions: grouping the two process lists, shown names, sort
// states, startup recommendations and locations, power and memory texts, the weekly uptime chart and
// the merge of local snapshots with the hosted daily rows.

import type { DailySnapshot } from "../../bridge/commands";

export const DETAILED_POLL_MS = 30_000;
export const POWER_POLL_MS = 5_000;
export const NOTICE_MS = 5_000;
export const DISABLED_NOTICE = "Disabled. Reboot to stop the program from launching on next startup.";

const HIDDEN_PROCESS_NAMES = new Set([
  "memory compression",
  "system",
  "registry",
  "secure system",
  "idle",
  "smss",
  "csrss",
  "wininit",
  "services",
  "lsass",
]);
const KNOWN_APP_WORDS = [
  "chrome",
  "firefox",
  "msedge",
  "explorer",
  "code",
  "spotify",
  "discord",
  "slack",
  "teams",
  "brave",
  "opera",
  "telegram",
  "whatsapp",
  "notion",
  "figma",
  "steam",
  "obs",
  "vlc",
  "cursor",
  "windsurf",
  "terminal",
  "windowsterminal",
  "powershell",
  "cmd",
];
export const SYSTEM_PROCESS_NAMES = new Set([
  "svchost",
  "csrss",
  "lsass",
  "dwm",
  "system",
  "wininit",
  "smss",
  "services",
  "winlogon",
  "fontdrvhost",
  "conhost",
]);
const ACTIVITY_FRIENDLY_NAMES: Record<string, string> = {
  applicationframehost: "Windows App Host",
  textinputhost: "Windows Text Input",
  runtimebroker: "Runtime Broker",
  searchhost: "Windows Search",
  shellexperiencehost: "Windows Shell",
  startmenuexperiencehost: "Start Menu",
  lockapp: "Lock Screen",
  systemsettings: "Windows Settings",
  windowsterminal: "Windows Terminal",
  msedge: "Microsoft Edge",
  explorer: "Windows Explorer",
  taskhostw: "Task Host",
  sihost: "Shell Infrastructure",
  ctfmon: "Text Input Services",
  dwm: "Desktop Window Manager",
  csrss: "Client Server Runtime",
  smss: "Session Manager",
  lsass: "Security Authority",
  services: "Service Control Manager",
  svchost: "Windows Service Host",
  conhost: "Console Host",
  audiodg: "Windows Audio",
  spoolsv: "Print Spooler",
  searchindexer: "Windows Search Indexer",
};
const STARTUP_KEEP_WORDS = [
  "securityhealth",
  "realtek",
  "nvidia",
  "amd",
  "intel",
  "windows",
  "defender",
  "audio",
  "synaptics",
  "wacom",
  "logitech",
  "corsair",
  "razer",
  "hyperx",
  "bluetooth",
];
const STARTUP_DISABLE_WORDS = [
  "figma",
  "adobe",
  "acrobat",
  "teams",
  "loom",
  "onenote",
  "spotify",
  "discord",
  "slack",
  "steam",
  "onedrive",
  "dropbox",
  "zoom",
  "skype",
  "brave",
  "chrome",
  "firefox",
  "opera",
  "telegram",
  "whatsapp",
  "notion",
  "grammarly",
  "obs",
  "vlc",
  "github",
];

export interface ProcessGroup {
  name: string;
  totalMemoryMB: number;
  totalCpuSeconds: number;
  cpuPercent: number;
  count: number;
  pids: number[];
  hasWindow: boolean;
  windowTitle: string;
  path: string;
  company: string;
  productName: string;
  displayName?: string;
}

type Rec = Record<string, unknown>;

/** A parsed reply as a list: an array as it is, one object as a list of one, anything else empty. */
export function asList(parsed: unknown): Rec[] {
  if (Array.isArray(parsed)) return parsed.filter((x): x is Rec => !!x && typeof x === "object");
  if (parsed && typeof parsed === "object") return [parsed as Rec];
  return [];
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === "string" ? v : "");
const byMemory = (a: ProcessGroup, b: ProcessGroup) => b.totalMemoryMB - a.totalMemoryMB;

/** The detailed list grouped per name and kind; the CPU share is CPU time over uptime, at most 100 %. */
export function groupDetailedProcesses(parsed: unknown, uptimeSeconds: number): { apps: ProcessGroup[]; background: ProcessGroup[] } {
  const groups = new Map<string, ProcessGroup>();
  for (const r of asList(parsed)) {
    const name = str(r.Name) || "unknown";
    const hasWindow = r.HasWindow === true;
    const key = `${name.toLowerCase()}${hasWindow ? "_app" : "_bg"}`;
    const g = groups.get(key);
    if (g) {
      g.totalMemoryMB += num(r.MemoryMB);
      g.totalCpuSeconds += num(r.CpuSeconds);
      g.count += 1;
      g.pids.push(num(r.Id));
      continue;
    }
    groups.set(key, {
      name,
      totalMemoryMB: num(r.MemoryMB),
      totalCpuSeconds: num(r.CpuSeconds),
      cpuPercent: 0,
      count: 1,
      pids: [num(r.Id)],
      hasWindow,
      windowTitle: str(r.WindowTitle),
      path: str(r.Path),
      company: str(r.Company),
      productName: str(r.ProductName),
      displayName: str(r.DisplayName),
    });
  }
  const u = uptimeSeconds > 0 ? uptimeSeconds : 1;
  const kept = [...groups.values()].filter((g) => !HIDDEN_PROCESS_NAMES.has(g.name.toLowerCase()));
  for (const g of kept) g.cpuPercent = Math.min((g.totalCpuSeconds / u) * 100, 100);
  return { apps: kept.filter((g) => g.hasWindow).sort(byMemory), background: kept.filter((g) => !g.hasWindow).sort(byMemory) };
}

/** The live list grouped per name (".exe" dropped); known application words make an application. */
export function groupLiveProcesses(parsed: unknown): { apps: ProcessGroup[]; background: ProcessGroup[] } {
  const groups = new Map<string, ProcessGroup>();
  for (const r of asList(parsed)) {
    const name = (str(r.name) || "unknown").replace(/\.exe$/i, "");
    const key = name.toLowerCase();
    const g = groups.get(key);
    if (g) {
      g.totalMemoryMB += num(r.memory_mb);
      g.cpuPercent += num(r.cpu_percent);
      g.count += 1;
      g.pids.push(num(r.pid));
      continue;
    }
    groups.set(key, {
      name,
      totalMemoryMB: num(r.memory_mb),
      totalCpuSeconds: 0,
      cpuPercent: num(r.cpu_percent),
      count: 1,
      pids: [num(r.pid)],
      hasWindow: false,
      windowTitle: "",
      path: "",
      company: "",
      productName: "",
    });
  }
  const kept = [...groups.values()].filter((g) => !HIDDEN_PROCESS_NAMES.has(g.name.toLowerCase()));
  for (const g of kept) g.hasWindow = KNOWN_APP_WORDS.some((w) => g.name.toLowerCase().includes(w));
  return { apps: kept.filter((g) => g.hasWindow).sort(byMemory), background: kept.filter((g) => !g.hasWindow).sort(byMemory) };
}

export interface StartupRecord {
  Name: string;
  DisplayName?: string;
  Command?: string;
  Location?: string;
  IsDisabled?: boolean;
  [k: string]: unknown;
}

/** The startup records, the first of each name (any case) kept. */
export function parseStartupPrograms(parsed: unknown): StartupRecord[] {
  const seen = new Set<string>();
  const out: StartupRecord[] = [];
  for (const r of asList(parsed)) {
    const name = str(r.Name);
    const key = name.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ ...r, Name: name } as StartupRecord);
  }
  return out;
}

/** The first character upper-cased, the rest unchanged. */
export function capitalizeFirst(s: string): string {
  return s.charAt(0).toUpperCase() + s.slice(1);
}

/** A group's shown name: display name, product name, the friendly table, else the name capitalised. */
export function activityDisplayName(g: { name: string; displayName?: string; productName?: string }): string {
  const display = (g.displayName ?? "").trim();
  if (display) return display;
  const product = (g.productName ?? "").trim();
  if (product) return product;
  return ACTIVITY_FRIENDLY_NAMES[g.name.toLowerCase()] ?? capitalizeFirst(g.name);
}

// ---- Sorting -------------------------------------------------------------------------------------------

export type SortDirection = "asc" | "desc";
export interface SortState<C extends string> {
  column: C | null;
  direction: SortDirection | null;
}

/** Another column starts ascending; the same one goes ascending, descending, unsorted, ascending. */
export function nextSortState<C extends string>(column: C, current: SortState<C>): SortState<C> {
  if (current.column !== column || current.direction === null) return { column, direction: "asc" };
  if (current.direction === "asc") return { column, direction: "desc" };
  return { column: null, direction: null };
}

export type ProcessColumn = "name" | "memory" | "cpu" | "draw" | "co2h" | "instances";
export type StartupColumn = "name" | "command" | "location" | "rec";

function sorted<T>(rows: readonly T[], direction: SortDirection | null, compare: ((a: T, b: T) => number) | null): T[] {
  if (!direction || !compare) return [...rows];
  return [...rows].sort(direction === "desc" ? (a, b) => compare(b, a) : compare);
}

/** The groups in the order of the table's sort (list order when unsorted). */
export function sortGroups(groups: readonly ProcessGroup[], sort: SortState<ProcessColumn>): ProcessGroup[] {
  const by: Record<ProcessColumn, (a: ProcessGroup, b: ProcessGroup) => number> = {
    name: (a, b) => a.name.localeCompare(b.name),
    memory: (a, b) => a.totalMemoryMB - b.totalMemoryMB,
    cpu: (a, b) => a.cpuPercent - b.cpuPercent,
    draw: (a, b) => a.cpuPercent - b.cpuPercent,
    co2h: (a, b) => a.cpuPercent - b.cpuPercent,
    instances: (a, b) => a.count - b.count,
  };
  return sorted(groups, sort.direction, sort.column ? by[sort.column] : null);
}

/** The startup rows in the order of the table's sort. */
export function sortStartup(rows: readonly StartupRecord[], sort: SortState<StartupColumn>): StartupRecord[] {
  const by: Record<StartupColumn, (a: StartupRecord, b: StartupRecord) => number> = {
    name: (a, b) => a.Name.localeCompare(b.Name),
    command: (a, b) => (a.Command ?? "").localeCompare(b.Command ?? ""),
    location: (a, b) => shortLocation(a.Location ?? "").localeCompare(shortLocation(b.Location ?? "")),
    rec: (a, b) => startupRecommendation(a.Name).localeCompare(startupRecommendation(b.Name)),
  };
  return sorted(rows, sort.direction, sort.column ? by[sort.column] : null);
}

// ---- Startup -------------------------------------------------------------------------------------------------

export type Recommendation = "Keep" | "Disable" | "Review";

export function startupRecommendation(name: string): Recommendation {
  const n = name.toLowerCase();
  if (STARTUP_KEEP_WORDS.some((w) => n.includes(w))) return "Keep";
  if (STARTUP_DISABLE_WORDS.some((w) => n.includes(w))) return "Disable";
  return "Review";
}

export function shortLocation(location: string): string {
  if (!location) return "";
  const l = location.toLowerCase();
  if (l.includes("hku") || l.includes("hkey_current_user")) return "User";
  if (l.includes("hklm") || l.includes("hkey_local_machine")) return "Machine";
  if (l.includes("startup") || l.includes("start menu")) return "Startup";
  return location.length > 20 ? `${location.slice(0, 18)}...` : location;
}

export interface StartupRow {
  record: StartupRecord;
  shownName: string;
  recommendation: Recommendation;
  disabled: boolean;
}

/** How one startup record is shown. */
export function startupRow(record: StartupRecord, disabledSinceMount: ReadonlySet<string>): StartupRow {
  const prefixed = record.Name.toLowerCase().startsWith("disabled_");
  let shown = (record.DisplayName ?? "").trim() ? (record.DisplayName as string) : record.Name;
  if (prefixed) shown = shown.replace(/^disabled_/i, "");
  return {
    record,
    shownName: shown,
    recommendation: startupRecommendation(shown),
    disabled: record.IsDisabled === true || prefixed || disabledSinceMount.has(record.Name),
  };
}

// ---- Power and memory ------------------------------------------------------------------------------------------

/** "Energy (mW)" and "Emissions (gCO2/h)" of a group at `cpuWatts` and `gPerKwh`. */
export function groupPower(cpuPercent: number, cpuWatts: number, gPerKwh: number): { milliwatts: string; gramsPerHour: string } {
  const w = (cpuPercent / 100) * cpuWatts;
  const g = (w * gPerKwh) / 1000;
  return { milliwatts: String(Math.round(w * 1000)), gramsPerHour: g < 1 ? g.toFixed(3) : g.toFixed(1) };
}

/** A memory sum: "{x} GB" from 1024 MB, else "{n} MB"; `suffix` follows (" total" in badges). */
export function memoryText(mb: number, suffix = ""): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} GB${suffix}` : `${mb.toFixed(0)} MB${suffix}`;
}

export const sumMemory = (groups: readonly ProcessGroup[]) => groups.reduce((s, g) => s + g.totalMemoryMB, 0);

// ---- The week --------------------------------------------------------------------------------------------------

const DAY_LABELS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTH_LABELS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

const two = (n: number) => String(n).padStart(2, "0");
/** The local date of `d` as YYYY-MM-DD. */
export const localDateKey = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

export interface ChartDay {
  key: string;
  label: string;
  dateLabel: string;
  hours: number | null;
  today: boolean;
}

/** The seven local days from six days ago to today, each with its record's uptime or null. */
export function chartDays(weekly: readonly Pick<DailySnapshot, "date" | "uptime_hours">[], now: Date): ChartDay[] {
  const days: ChartDay[] = [];
  for (let n = 6; n >= 0; n--) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - n, 12);
    const key = localDateKey(d);
    const rec = weekly.find((w) => w.date === key);
    days.push({
      key,
      label: DAY_LABELS[d.getDay()],
      dateLabel: `${MONTH_LABELS[d.getMonth()]} ${d.getDate()}`,
      hours: rec ? rec.uptime_hours : null,
      today: n === 0,
    });
  }
  return days;
}

/** A day's bar height in px: max(hours / 24 x 140, 4). */
export const uptimeBarPx = (hours: number) => Math.max((hours / 24) * 140, 4);

/** Average and total over the days that have hours, one decimal each. */
export function uptimeSummary(days: readonly ChartDay[]): { average: string; total: string } {
  const with_ = days.filter((d) => d.hours !== null).map((d) => d.hours as number);
  const total = with_.reduce((s, h) => s + h, 0);
  return { average: (with_.length ? total / with_.length : 0).toFixed(1), total: total.toFixed(1) };
}

/** A hosted row as a daily record, missing figures read as 0 and missing lists as empty. */
export function rowAsSnapshot(row: Record<string, unknown>): DailySnapshot {
  return {
    date: str(row.date),
    uptime_hours: num(row.uptime_hours),
    total_memory_gb: num(row.total_memory_gb),
    used_memory_gb: num(row.used_memory_gb),
    top_apps: Array.isArray(row.top_apps) ? (row.top_apps as DailySnapshot["top_apps"]) : [],
    top_background: Array.isArray(row.top_background) ? (row.top_background as DailySnapshot["top_background"]) : [],
    total_co2_grams: num(row.total_co2_grams),
    snapshot_time: str(row.snapshot_time),
  };
}

/** Local snapshots, each replaced by the hosted row of its date when it has none or no applications while the row has some; by date. */
export function mergeWeekly(local: readonly DailySnapshot[], hosted: readonly DailySnapshot[]): DailySnapshot[] {
  const byDate = new Map<string, DailySnapshot>();
  for (const s of local) byDate.set(s.date, s);
  for (const row of hosted) {
    const have = byDate.get(row.date);
    if (!have || (row.top_apps.length > 0 && have.top_apps.length === 0)) byDate.set(row.date, row);
  }
  return [...byDate.values()].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
}

/** The snapshot to upload: the one dated today's UTC date, if any. */
export function snapshotToUpload(weekly: readonly DailySnapshot[], now: Date): DailySnapshot | undefined {
  const utc = now.toISOString().slice(0, 10);
  return weekly.find((s) => s.date === utc);
}

/** The upload's sleep figures: the fast-start flag and the sleep energy per day in Wh. */
export function sleepFields(stats: { fast_startup_detected?: boolean; estimated_sleep_energy_kwh?: number } | null): {
  fast_startup_detected: boolean;
  sleep_energy_wh: number;
} {
  return {
    fast_startup_detected: stats?.fast_startup_detected ?? false,
    sleep_energy_wh: stats ? (num(stats.estimated_sleep_energy_kwh) * 1000) / 7 : 0,
  };
}
