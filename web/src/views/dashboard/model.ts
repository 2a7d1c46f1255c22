// The Dashboard's figures as plain functions: the greeting's name, the savings buckets and totals, the
// week's points and the clean streak, the monthly window and its bars, the live impact figures, the
// tip of the day and the last scan's tiles.

export const MONTH_NAMES = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
] as const;
const SHORT_MONTHS = MONTH_NAMES.map((m) => m.slice(0, 3));
export const YEAR_CHOICES = [2025, 2026] as const;
export const DEFAULT_MONTHLY_TARGET_KG = 10;
export const LIVE_POLL_MS = 5000;

// ---- Greeting --------------------------------------------------------------------------------------

export interface NameSources {
  profile: { first_name?: string | null; full_name?: string | null } | null;
  /** The profile query failed outright: only the e-mail is left. */
  profileFailed: boolean;
  metadata: Record<string, unknown> | null | undefined;
  email: string | null | undefined;
}

const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

/** The name the greeting uses, or null to keep "Welcome back". */
export function greetingName({ profile, profileFailed, metadata, email }: NameSources): string | null {
  if (!profileFailed) {
    const first = (profile?.first_name ?? "").trim();
    if (first) return first;
    const full = [profile?.full_name, text(metadata?.full_name), text(metadata?.name), text(metadata?.first_name)].find(
      (v) => v !== undefined && v !== null,
    );
    const word = (full ?? "").trim().split(/\s+/)[0]?.trim() ?? "";
    if (word) return word;
  }
  const local = (email ?? "").split("@")[0].split(".")[0];
  return local ? local.charAt(0).toUpperCase() + local.slice(1) : null;
}

// ---- Savings -----------------------------------------------------------------------------------------

export type BucketKey = "fileCleaning" | "appUninstalls" | "startupPrograms" | "other";

export const BUCKETS: ReadonlyArray<{ key: BucketKey; label: string; color: string }> = [
  { key: "fileCleaning", label: "File Cleaning", color: "#1ECB77" },
  { key: "appUninstalls", label: "App Uninstalls", color: "#3B82F6" },
  { key: "startupPrograms", label: "Startup Programs", color: "#F59E0B" },
  { key: "other", label: "Other", color: "#8B5CF6" },
];

export type Buckets = Record<BucketKey, number>;
export const EMPTY_BUCKETS: Buckets = { fileCleaning: 0, appUninstalls: 0, startupPrograms: 0, other: 0 };

/** The bucket of a record's `source`; a record without one counts as file cleaning. */
export function bucketOf(source: string | null | undefined): BucketKey {
  const s = source ?? "clean";
  if (s === "clean" || s === "file_cleanup") return "fileCleaning";
  if (s === "process" || s === "app_uninstall") return "appUninstalls";
  if (s === "startup") return "startupPrograms";
  return "other";
}

export interface SavingRecord {
  date: string | null;
  co2_grams_saved: number | null;
  source: string | null;
}

/** This month's records summed per bucket, in kg. */
export function monthBuckets(records: readonly SavingRecord[]): Buckets {
  const b = { ...EMPTY_BUCKETS };
  for (const r of records) b[bucketOf(r.source)] += (r.co2_grams_saved ?? 0) / 1000;
  return b;
}

export interface SavingTotals {
  totalKg: number;
  yearKg: number;
  fileCleaningKg: number;
}

/** All records, those of `year`, and the file-cleaning ones, each in kg. */
export function savingTotals(records: readonly SavingRecord[], year: number): SavingTotals {
  let total = 0;
  let ofYear = 0;
  let files = 0;
  for (const r of records) {
    const g = r.co2_grams_saved ?? 0;
    total += g;
    if ((r.date ?? "").startsWith(`${year}-`)) ofYear += g;
    if (bucketOf(r.source) === "fileCleaning") files += g;
  }
  return { totalKg: total / 1000, yearKg: ofYear / 1000, fileCleaningKg: files / 1000 };
}

/** The buckets of at least 0.05 kg in table order, their sum, and each one's share of it in percent. */
export function sourceSegments(b: Buckets): { kept: Array<{ key: BucketKey; label: string; color: string; kg: number; percent: number }>; sumKg: number } {
  const kept = BUCKETS.filter((x) => b[x.key] >= 0.05).map((x) => ({ ...x, kg: b[x.key], percent: 0 }));
  const sumKg = kept.reduce((s, x) => s + x.kg, 0);
  for (const k of kept) k.percent = sumKg > 0 ? (k.kg / sumKg) * 100 : 0;
  return { kept, sumKg };
}

// ---- Dates ---------------------------------------------------------------------------------------------

/** `now` moved back `n` local calendar days (same local time of day). */
export function daysBack(now: Date, n: number): Date {
  const d = new Date(now.getTime());
  d.setDate(d.getDate() - n);
  return d;
}

/** The UTC calendar date of `now` moved back `n` local days, as YYYY-MM-DD (the statistics rows' key). */
export function dateKey(now: Date, n: number): string {
  return daysBack(now, n).toISOString().slice(0, 10);
}

// ---- The week -------------------------------------------------------------------------------------------

export interface WeeklyPoint {
  day: string;
  date: string;
  co2Grams: number;
}

export interface DailyCo2Row {
  date: string;
  total_co2_grams: number | null;
}

/** Seven points from today (first) back to six days ago, each with its row's grams or 0. */
export function weeklyPoints(rows: readonly DailyCo2Row[], now: Date): WeeklyPoint[] {
  const points: WeeklyPoint[] = [];
  for (let n = 6; n >= 0; n--) {
    const key = dateKey(now, n);
    const row = rows.find((r) => r.date === key);
    points.push({
      day: daysBack(now, n).toLocaleDateString("en-US", { weekday: "short" }),
      date: key,
      co2Grams: row?.total_co2_grams ?? 0,
    });
  }
  return points.reverse();
}

/** Days in a row, from today backwards, that have a statistics row (at most 7: only a week is loaded). */
export function cleanStreak(rows: readonly { date: string }[], now: Date): number {
  const dates = new Set(rows.map((r) => r.date));
  let n = 0;
  while (dates.has(dateKey(now, n))) n++;
  return n;
}

/** The week's total in kg with two decimals. */
export function weeklyTotalText(points: readonly WeeklyPoint[]): string {
  return (points.reduce((s, p) => s + p.co2Grams, 0) / 1000).toFixed(2);
}

/** A day's kilograms as its label writes them (two decimals): the chart draws what it labels. */
const shownKg = (grams: number) => (Number.isFinite(grams) && grams > 0 ? Number((grams / 1000).toFixed(2)) : 0);

/**
 * A weekly bar's height in px: max(8, kg / largest kg x 80), in the kilograms the labels show; a day
 * that shows none (under 5 g reads "0.00kg") draws no bar at all, so a few grams never stand as a
 * full bar beside days without any.
 */
export function weeklyBarPx(grams: number, points: readonly WeeklyPoint[]): number {
  const kg = shownKg(grams);
  if (kg === 0) return 0;
  const largest = Math.max(kg, ...points.map((p) => shownKg(p.co2Grams)));
  return Math.max(8, (kg / largest) * 80);
}

/** The label of a weekly bar: "0.12kg", or "—" for a day that shows no kilograms. */
export function weeklyBarText(grams: number): string {
  const kg = shownKg(grams);
  return kg === 0 ? "—" : `${kg.toFixed(2)}kg`;
}

// ---- Monthly progress -------------------------------------------------------------------------------------

export interface MonthStart {
  month: number; // 0-11
  year: number;
}

/** The first window: two months before the current one. */
export function defaultWindowStart(now: Date): MonthStart {
  const m = now.getMonth() - 2;
  return m < 0 ? { month: m + 12, year: now.getFullYear() - 1 } : { month: m, year: now.getFullYear() };
}

export interface MonthBar {
  key: string; // YYYY-MM
  name: string;
  actualKg: number;
  targetKg: number;
  current: boolean;
}

/** The three months from `start`, each with its saved kg and the target. */
export function monthlyBars(start: MonthStart, records: readonly SavingRecord[], targetKg: number, now: Date): MonthBar[] {
  const bars: MonthBar[] = [];
  for (let i = 0; i < 3; i++) {
    const month = (start.month + i) % 12;
    const year = start.year + Math.floor((start.month + i) / 12);
    const key = `${year}-${String(month + 1).padStart(2, "0")}`;
    const grams = records.reduce((s, r) => ((r.date ?? "").startsWith(key) ? s + (r.co2_grams_saved ?? 0) : s), 0);
    bars.push({
      key,
      name: MONTH_NAMES[month],
      actualKg: grams / 1000,
      targetKg,
      current: month === now.getMonth() && year === now.getFullYear(),
    });
  }
  return bars;
}

/** A monthly bar's height in px: max(4, value / scale x 120), scale the largest value but at least 0.1. */
export function monthlyBarPx(value: number, bars: readonly MonthBar[]): number {
  const scale = Math.max(0.1, ...bars.flatMap((b) => [b.actualKg, b.targetKg]));
  return Math.max(4, (value / scale) * 120);
}

/** The stored monthly target in kg; 10 when absent. */
export function monthlyTarget(stored: string | null): number {
  if (stored === null) return DEFAULT_MONTHLY_TARGET_KG;
  return parseFloat(stored);
}

// ---- Savings cards -------------------------------------------------------------------------------------------

/** kWh avoided by file cleaning at `kgPerKwh`; 0 unless the total is above 0. */
export function energySavedKwh(fileCleaningKg: number, kgPerKwh: number): number {
  return fileCleaningKg > 0 ? fileCleaningKg / kgPerKwh : 0;
}

/** The "Energy Saved" value: grouped whole number from 100, one decimal from 1, two below. */
export function energySavedText(kwh: number, locale?: string): string {
  if (kwh >= 100) return Math.round(kwh).toLocaleString(locale);
  if (kwh >= 1) return kwh.toFixed(1);
  return kwh.toFixed(2);
}

// ---- Live impact ----------------------------------------------------------------------------------------------------

export interface LiveReadings {
  cpuWatts: number;
  gpuWatts: number;
  cpuJoulesToday: number;
  gpuJoulesToday: number;
}

export const NO_READINGS: LiveReadings = { cpuWatts: 0, gpuWatts: 0, cpuJoulesToday: 0, gpuJoulesToday: 0 };

export interface LiveFigures {
  watts: number;
  gramsPerHour: number;
  moneyPerDay: number;
  kwhToday: number;
  whToday: number;
  gramsToday: number;
  moneyToday: number;
  /** Some reading is above 0: the values may be shown. */
  ready: boolean;
}

/** The live panel's figures at grid intensity `gPerKwh` and price `pricePerKwh`. */
export function liveFigures(r: LiveReadings, gPerKwh: number, pricePerKwh: number): LiveFigures {
  const watts = r.cpuWatts + r.gpuWatts;
  const kwhToday = (r.cpuJoulesToday + r.gpuJoulesToday) / 3_600_000;
  return {
    watts,
    gramsPerHour: (watts * gPerKwh) / 1000,
    moneyPerDay: ((watts * 24) / 1000) * pricePerKwh,
    kwhToday,
    whToday: kwhToday * 1000,
    gramsToday: kwhToday * gPerKwh,
    moneyToday: kwhToday * pricePerKwh,
    ready: r.cpuWatts > 0 || r.gpuWatts > 0 || r.cpuJoulesToday > 0 || r.gpuJoulesToday > 0,
  };
}

/** A number field of a reply, 0 when missing or not a number. */
export function readingOf(reply: unknown, key: string): number {
  const v = (reply as Record<string, unknown> | null | undefined)?.[key];
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

/** The tip of the day's index: the day of the year (1 January = 1) mod 5. */
export function tipIndex(now: Date): number {
  const start = new Date(now.getFullYear() - 1, 11, 31);
  return Math.floor((now.getTime() - start.getTime()) / 86_400_000) % 5;
}

/** The tip of the day's text. */
export function tipOfTheDay(now: Date, f: LiveFigures): string {
  const hoursLeft = Math.max(0, 24 - now.getHours());
  const projected = f.gramsToday + f.gramsPerHour * hoursLeft;
  switch (tipIndex(now)) {
    case 0:
      return `At this rate, your laptop will emit about ${Math.round(projected)} g CO2 today.`;
    case 1:
      return `That is equivalent to driving about ${Math.round((projected / 170) * 1000)} meters in an average petrol car.`;
    case 2:
      return "Closing unused background apps could cut this by 10 to 30 percent.";
    case 3:
      return "Switching to Eco power mode on the Battery page typically saves 25 percent.";
    default:
      return "Your provider's energy tier directly shapes these numbers. See Insights for details.";
  }
}

// ---- Last scan ---------------------------------------------------------------------------------------------------------

interface ScanGroup {
  total_size?: number;
  total_co2?: number;
}
export interface LastScanSummary {
  total_files?: number;
  summary?: { quick_wins?: ScanGroup; personal?: ScanGroup; system?: ScanGroup };
}

/** The stored summary, or null when absent or not JSON. */
export function parseLastScan(stored: string | null): LastScanSummary | null {
  if (!stored) return null;
  try {
    const v = JSON.parse(stored) as unknown;
    return v && typeof v === "object" ? (v as LastScanSummary) : null;
  } catch {
    return null;
  }
}

export interface ScanTiles {
  space: string;
  co2: string;
  files: string;
  hasData: boolean;
}

const oneDecimal = (v: number, locale?: string) =>
  v.toLocaleString(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 });

/** The three scan tiles' values, "—" without a summary. */
export function scanTiles(scan: LastScanSummary | null, locale?: string): ScanTiles {
  const s = scan?.summary;
  if (!scan || !s) return { space: "—", co2: "—", files: "—", hasData: false };
  const groups = [s.quick_wins, s.personal, s.system];
  const bytes = groups.reduce((sum, g) => sum + (g?.total_size ?? 0), 0);
  const kg = groups.reduce((sum, g) => sum + (g?.total_co2 ?? 0), 0);
  return {
    space: `${oneDecimal(bytes / 1024 ** 3, locale)} GB`,
    co2: `${oneDecimal(kg, locale)} kg`,
    files: (scan.total_files ?? 0).toLocaleString(locale),
    hasData: true,
  };
}

/** "Last scanned: 7 Mar 2026, 14:05", or "No scan data yet". */
export function lastScannedText(stored: string | null): string {
  if (!stored) return "No scan data yet";
  const d = new Date(stored);
  if (Number.isNaN(d.getTime())) return "No scan data yet";
  const two = (n: number) => String(n).padStart(2, "0");
  return `Last scanned: ${d.getDate()} ${SHORT_MONTHS[d.getMonth()]} ${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The country of the stored onboarding record, or null. */
export function countryOf(stored: string | null): string | null {
  if (!stored) return null;
  try {
    const c = (JSON.parse(stored) as { location?: { country?: unknown } } | null)?.location?.country;
    return typeof c === "string" && c ? c : null;
  } catch {
    return null;
  }
}
