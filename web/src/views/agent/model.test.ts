import { describe, expect, test } from "vitest";
import type { AgentProcessCandidate, AgentScanResult, AgentState, AgentSystemSummary } from "../../bridge/commands";
import {
  ageFromField,
  ageYearsText,
  autoSizeUnit,
  buildHealthRecommendations,
  co2Figure,
  convertSizeUnit,
  energyFigure,
  filesSectionText,
  formatCo2Text,
  formatEnergyText,
  formatRelativeTime,
  gridLine,
  nextScanText,
  processTotals,
  progressLabel,
  recordToSave,
  runRow,
  scanProgress,
  sizeFieldValue,
  sizeFromField,
} from "./model";

const NOW = Date.parse("2026-12-17T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const H = 3_600_000;

describe("next scan", () => {
  test.each([
    ["no state", null, "On demand"],
    ["manual", { schedule: "manual", last_run: ago(H) }, "On demand"],
    ["never ran", { schedule: "daily", last_run: null }, "After first run"],
    ["unreadable", { schedule: "daily", last_run: "soon" }, "After first run"],
    ["daily 23 h 40 min ago", { schedule: "daily", last_run: ago(23 * H + 40 * 60_000) }, "in 0 hours"],
    ["daily 23 h ago", { schedule: "daily", last_run: ago(23 * H) }, "in 1 hour"],
    ["daily 25 h ago", { schedule: "daily", last_run: ago(25 * H) }, "now"],
    ["weekly 2 days ago", { schedule: "weekly", last_run: ago(48 * H) }, "in 5 days"],
    ["weekly 6 days ago", { schedule: "weekly", last_run: ago(144 * H) }, "in 1 day"],
  ] as const)("%s", (_n, state, text) => {
    expect(nextScanText(state as Pick<AgentState, "schedule" | "last_run"> | null, NOW)).toBe(text);
  });
});

test.each([
  [null, "never"],
  ["nonsense", "never"],
  [ago(10_000), "10 seconds ago"],
  [ago(3 * H), "3 hours ago"],
  [ago(24 * H), "yesterday"],
  [ago(40 * 86_400_000), "last month"],
  [ago(400 * 86_400_000), "last year"],
])("relative time of %s", (time, text) => expect(formatRelativeTime(time, NOW)).toBe(text));

describe("figures", () => {
  test.each([
    [undefined, { value: "0", unit: "g" }],
    [-3, { value: "0", unit: "g" }],
    [Number.NaN, { value: "0", unit: "g" }],
    [999.4, { value: "999", unit: "g" }],
    [1234, { value: "1.23", unit: "kg" }],
  ])("CO2 %s", (g, fig) => expect(co2Figure(g)).toEqual(fig));
  test.each([
    [0, { value: "0", unit: "Wh" }],
    [0.4567, { value: "457", unit: "Wh" }],
    [2.34, { value: "2.3", unit: "kWh" }],
  ])("energy %s", (e, fig) => expect(energyFigure(e)).toEqual(fig));
  test.each([
    [0, "0 g CO2"],
    [69.48, "69 g CO2"],
    [999.6, "1,000 g CO2"],
    [1500, "1.50 kg CO2"],
  ])("CO2 text %s", (g, t) => expect(formatCo2Text(g)).toBe(t));
  test.each([
    [-1, "0 kWh"],
    [0.18, "180 Wh"],
    [1.25, "1.3 kWh"],
  ])("energy text %s", (e, t) => expect(formatEnergyText(e)).toBe(t));
});

describe("process totals: eight hours of each process's draw", () => {
  const process = (watts: number, co2: number): AgentProcessCandidate => ({
    name: "p",
    raw_name: "p",
    pid: 1,
    reason: "",
    watts,
    cpu_percent: 0,
    ram_mb: 0,
    co2_savings_g: co2,
    recommended_action: "",
  });
  const result = (processes: AgentProcessCandidate[]) => ({ processes }) as unknown as AgentScanResult;
  test.each([
    ["no processes", [], { co2: 0, kwh: 0 }],
    // 10 W for 8 h is 80 Wh; a day's 24 h would make it 240 Wh.
    ["one process of 10 W", [process(10, 20.32)], { co2: 20.32, kwh: 0.08 }],
    ["two processes add up", [process(10, 20.32), process(2.5, 5.08)], { co2: 25.4, kwh: 0.1 }],
  ])("%s", (_, processes, totals) => {
    const got = processTotals(result(processes));
    expect(got.co2).toBeCloseTo(totals.co2, 9);
    expect(got.kwh).toBeCloseTo(totals.kwh, 9);
  });
});

test.each([
  ["global_default", { text: "Based on global default (459 g CO2/kWh) · ", link: "set your country" }],
  ["country_average", { text: "Based on Netherlands grid average (254 g CO2/kWh) · ", link: "set your provider for accuracy" }],
  ["verified", { text: "Based on Vandebron (Tier A in Netherlands) · 38 g CO2/kWh", link: null }],
] as const)("grid line for %s", (quality, line) => {
  const g = quality === "global_default" ? 459 : quality === "country_average" ? 254 : 38.1;
  expect(gridLine({ dataQuality: quality, gPerKwh: g, countryName: "Netherlands", provider: "Vandebron", tier: "A" })).toEqual(line);
});

describe("progress curve", () => {
  test.each([
    [0, 0],
    [3000, 78.75],
    [5999, 90 * (1 - Math.pow(1 / 6000, 3))],
    [6000, 90],
    [60_000, 90],
  ])("after %i ms", (ms, p) => expect(scanProgress(ms)).toBeCloseTo(p, 9));
  test("rises and never passes 90", () => {
    let last = -1;
    for (let ms = 0; ms <= 8000; ms += 100) {
      const p = scanProgress(ms);
      expect(p).toBeGreaterThanOrEqual(last);
      expect(p).toBeLessThanOrEqual(90);
      last = p;
    }
  });
  test.each([
    [-4, "0%"],
    [44.5, "45%"],
    [100, "100%"],
    [130, "100%"],
  ])("label of %s", (p, t) => expect(progressLabel(p)).toBe(t));
});

describe("size units", () => {
  test.each([
    [512, "512 KB"],
    [10_240, "10 MB"],
    [1536, "1.5 MB"],
    [2_097_152, "2 GB"],
  ])("auto unit of %i KB", (kb, t) => expect(autoSizeUnit(kb)).toBe(t));
  test.each([
    [10_240, "MB", 10],
    [2_097_152, "MB", 1000],
    [100, "MB", 1],
    [5_000, "KB", 1000],
  ] as const)("%i KB shown in %s", (kb, unit, v) => expect(sizeFieldValue(kb, unit)).toBe(v));
  test.each([
    [5 * 1024, "MB", "GB", 5 * 1_048_576],
    [10 * 1024, "MB", "KB", 1000],
    [5 * 1_048_576, "GB", "MB", 1000 * 1024],
    [50 * 1024, "MB", "GB", 1_048_576],  // 50 does not fit GB (at most 10): rounded from the KB instead
  ] as const)("%i KB from %s to %s", (kb, from, to, out) => expect(convertSizeUnit(kb, from, to)).toBe(out));
  test.each([
    ["3", "MB", 3 * 1024],
    ["5000", "MB", 1000 * 1024],
    ["0", "GB", 1_048_576],
    ["2.5", "MB", null],
    ["", "MB", null],
  ] as const)("typed %s in %s", (text, unit, kb) => expect(sizeFromField(text, unit)).toBe(kb));
});

test.each([
  ["3", 7],
  ["1000", 730],
  ["90", 90],
  ["x", null],
])("age typed %s stores %s", (text, days) => expect(ageFromField(text)).toBe(days));

test("years after a year", () => {
  expect(ageYearsText(400)).toBe("(1.1 years)");
  expect(ageYearsText(365)).toBe("");
});

const filterState = (folders: string[]) => ({ file_filter: { folders, min_size_kb: 10_240, min_age_days: 90 } }) as AgentState;
test("files section text", () => {
  expect(filesSectionText(null)).toBe("All clear");
  expect(filesSectionText(filterState([]))).toBe("No folders configured");
  expect(filesSectionText(filterState(["/a", "/b", "/c", "/d"]))).toBe("0 items match · 4 folders, ≥10 MB, ≥90 days");
});

const summary = (patch: Partial<AgentSystemSummary>): AgentSystemSummary => ({
  cpu_temp_c: null,
  ram_used_percent: 40,
  disk_used_percent: 40,
  battery_health_percent: null,
  uptime_hours: 10,
  overall_health: "warning",
  ram_band: "healthy",
  disk_band: "healthy",
  uptime_band: "healthy",
  ...patch,
});

test("health recommendations in rule order", () => {
  const all = buildHealthRecommendations(
    summary({ ram_band: "moderate", ram_used_percent: 77.6, disk_band: "critical", disk_used_percent: 93.2, cpu_temp_c: 85.4, uptime_band: "critical", uptime_hours: 130, battery_health_percent: 60 }),
  );
  expect(all.map((r) => [r.title, r.reason])).toEqual([
    ["Memory pressure", "RAM usage at 78%"],
    ["Disk almost full", "Storage at 93%"],
    ["CPU running hot", "Processor at 85°C (target below 80°C)"],
    ["Long uptime", "Running for 5.4 days. Restart clears caches and stuck memory."],
    ["Battery wear detected", "Battery at 60% of design capacity"],
  ]);
  expect(buildHealthRecommendations(summary({ cpu_temp_c: 80 }))).toEqual([]);
});

test("a run row", () => {
  const row = runRow({ scanned_at: "2026-12-14T21:05:00", total_co2_savings_g: 69.48, total_energy_savings_kwh: 0.18, total_size_bytes: 0, candidate_count: 1 }, NOW);
  expect(row.left).toMatch(/ · 14 Dec, 21:05 · 1 finding$/);
  expect(row.right).toBe("69 g CO2 · 180 Wh");
  expect(runRow({ scanned_at: "?", total_co2_savings_g: 0, total_energy_savings_kwh: 0, total_size_bytes: 0, candidate_count: 1234 }, NOW).left).toBe(
    "never ·  · 1,234 findings",
  );
});

test("a save carries the stored fields and the view's own", () => {
  const stored = {
    schedule: "manual",
    trust_files: "ask",
    trust_startup: "ask",
    trust_processes: "ask",
    trust_system: "ask",
    last_run: "2026-12-17T10:00:00Z",
    history: [{ scanned_at: "x", total_co2_savings_g: 1, total_energy_savings_kwh: 0, total_size_bytes: 0, candidate_count: 1 }],
    lifetime_co2_savings_g: 50,
    lifetime_energy_savings_kwh: 1,
    lifetime_runs: 7,
    file_filter: { folders: ["/old"], min_size_kb: 1, min_age_days: 7 },
    notification_settings: { changed: "elsewhere" },
  } as unknown as AgentState;
  const view = { ...stored, schedule: "daily", trust_files: "auto", lifetime_runs: 3, history: [], file_filter: { folders: ["/new"], min_size_kb: 2048, min_age_days: 30 } } as AgentState;
  const sent = recordToSave(stored, view);
  expect(sent).toMatchObject({ schedule: "daily", trust_files: "auto", lifetime_runs: 7, file_filter: view.file_filter });
  expect(sent.history).toHaveLength(1);
  expect(sent.notification_settings).toEqual({ changed: "elsewhere" });
});
