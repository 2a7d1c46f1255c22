import { describe, expect, test } from "vitest";
import type { GpuEnergyStatus, LiveProcess } from "../../bridge/commands";
import {
  CPU_WORDS,
  DISK_WORDS,
  RAM_WORDS,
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
  RING_LENGTH,
  scoreBadge,
  shortUptime,
  storageRows,
  uptimeBarPercent,
  uptimeDetail,
} from "./model";

const proc = (name: string, cpu: number, mb: number): LiveProcess => ({
  pid: 1,
  name,
  cpu_percent: cpu,
  memory_mb: mb,
  disk_read_bytes: 0,
  disk_write_bytes: 0,
  status: "Sleep",
  run_time_seconds: 1,
});

const gpu = (source: GpuEnergyStatus["source"], watts = 2.5, joules = 9000): GpuEnergyStatus => ({
  source,
  current_watts: watts,
  utilization_pct: 12,
  accumulated_joules_today: joules,
  accumulated_joules_30d: joules,
});

describe("bands", () => {
  test.each([
    ["healthy", "#1ECB77", "healthy"],
    ["moderate", "#F59E0B", "warning"],
    ["critical", "#EF4444", "critical"],
    ["warning", "#EF4444", "critical"],
    [null, "#EF4444", "critical"],
  ])("band %s: %s, %s", (band, color, tone) => expect(bandStyle(band)).toEqual({ color, tone }));

  test.each([
    ["healthy", "Healthy", "healthy", "#1ECB77"],
    ["good", "Good", "healthy", "#1ECB77"],
    ["moderate", "Moderate", "warning", "#F59E0B"],
    ["needs_attention", "Needs Attention", "critical", "#EF4444"],
    [null, "Good", "healthy", "#1ECB77"],
  ] as const)("score band %s", (band, text, tone, ring) => expect(scoreBadge(band)).toEqual({ text, tone, ring }));

  test.each([
    ["critical", CPU_WORDS, "heavy"],
    ["moderate", CPU_WORDS, "moderate"],
    [null, CPU_WORDS, "light"],
    ["odd", CPU_WORDS, "light"],
    ["critical", RAM_WORDS, "high"],
    ["healthy", RAM_WORDS, "healthy"],
    ["moderate", DISK_WORDS, "getting full"],
    ["critical", DISK_WORDS, "critical"],
    ["odd", UPTIME_WORDS, "critical"],
    [undefined, UPTIME_WORDS, "healthy"],
  ])("word of %s", (band, words, word) => expect(bandWord(band, words)).toBe(word));

  test.each([
    ["healthy", false, "Healthy"],
    ["moderate", false, "Moderate"],
    ["moderate", true, "Getting full"],
    ["critical", true, "Critical"],
    ["other", false, "Critical"],
  ])("badge of %s (storage %s)", (band, storage, text) => expect(badgeText(band, storage)).toBe(text));
});

describe("uptime", () => {
  test.each([
    [59 * 60, "59m", "Less than a day", 59 * 60 / 86400 / 7 * 100],
    [3600 + 5 * 60, "1h 5m", "Less than a day", null],
    [86400, "1d 0h", "1 day running", null],
    [3 * 86400 + 4 * 3600 + 59, "3d 4h", "3 days running", null],
    [7 * 86400, "7d 0h", "7 days running", 100],
    [30 * 86400, "30d 0h", "30 days running", 100],
  ])("%d s: %s, %s", (s, short, detail, bar) => {
    expect(shortUptime(s)).toBe(short);
    expect(uptimeDetail(s)).toBe(detail);
    if (bar !== null) expect(uptimeBarPercent(s)).toBeCloseTo(bar, 9);
  });
});

describe("cards", () => {
  test("processor subtitle", () => expect(cpuSubtitle({ name: "Intel i5", physical_cores: 4, cores: 8 })).toBe("Intel i5 · 4c/8t"));

  test.each([
    [["A", "B", "C"], gpu("nvidia"), "A (and 2 more)"],
    [["A"], gpu("unavailable"), "A"],
    [[], gpu("nvidia"), "NVIDIA GPU"],
    [[], gpu("intel_igpu"), "Intel iGPU"],
    [[], gpu("unavailable"), "Not detected"],
    [[], null, "Loading..."],
  ])("graphics subtitle of %j", (names, status, text) => expect(gpuSubtitle(names, status, "Loading...")).toBe(text));

  test.each([
    [null, "Unavailable"],
    [gpu("unavailable"), "Tracking unavailable on this device"],
    [gpu("nvidia", 12.34, 7200), "NVIDIA · 12.3 W · 2.00 Wh today"],
    [gpu("intel_igpu", 0.3, 900), "Intel iGPU · 0.3 W · 0.25 Wh today"],
  ])("GPU energy row", (status, text) => expect(gpuEnergyRow(status)).toBe(text));
});

describe("live footprint", () => {
  test("watts, grams per hour and today", () => {
    const cpu = { current_watts: 10, utilization_pct: 20, accumulated_joules_today: 3_600_000, accumulated_joules_30d: 0 };
    const f = footprint(cpu, gpu("nvidia", 5, 3_600_000), 400);
    expect(f.wattsNow).toBe(15);
    expect(f.gramsPerHour).toBeCloseTo(6, 9);
    expect(f.gramsToday).toBeCloseTo(800, 9);
    expect(footprint(null, null, 400)).toEqual({ wattsNow: 0, gramsPerHour: 0, gramsToday: 0 });
  });

  const base = { gPerKwh: 459, country: null, countryName: null, countryIntensityG: null, provider: null, tierLabel: null };
  test.each([
    [base, "Based on global grid average (459 g CO2/kWh)."],
    [{ ...base, country: "NL", countryName: "Netherlands", countryIntensityG: 268.4, gPerKwh: 268.4 }, "Based on Netherlands grid intensity (268 g CO2/kWh)."],
    [
      { ...base, country: "NL", countryName: "Netherlands", countryIntensityG: 268.4, gPerKwh: 26.8, provider: "Vandebron", tierLabel: "A" },
      "Based on Netherlands grid intensity (268 g CO2/kWh) and your provider Vandebron (Tier A).",
    ],
    [{ ...base, country: "XX", countryName: "XX", gPerKwh: 459.6 }, "Based on XX grid intensity (460 g CO2/kWh)."],
  ])("note %#", (r, text) => expect(footprintNote(r)).toBe(text));
});

describe("processor deep dive", () => {
  test.each([
    [[80], 1, 0],
    [[10, 20, 30], 3, 0],
    [[60, 40, 10, 30], 2, 2],
  ])("%j: %d performance, %d efficiency", (usage, perf, eff) => {
    const g = coreGroups(usage);
    expect(g.performance.cores).toBe(perf);
    expect(g.efficiency.cores).toBe(eff);
  });

  test("means, watts and colours", () => {
    const g = coreGroups([80, 60, 40, 40]);
    expect(g.performance.mean).toBe(70);
    expect(g.performance.watts).toBeCloseTo(0.7 * 28 * 0.65, 9);
    expect(g.performance.color).toBe("#ef4444");
    expect(g.efficiency.mean).toBe(40);
    expect(g.efficiency.watts).toBeCloseTo(0.4 * 28 * 0.35, 9);
    expect(g.efficiency.color).toBe("#fbbf24");
    expect(coreGroups([39.9]).performance.color).toBe("#1ECB77");
    expect(coreGroups([]).performance.mean).toBe(0);
  });

  test("busiest process is the first of equals", () => {
    expect(busiestProcess([proc("a", 5, 1), proc("b", 9, 1), proc("c", 9, 1)])?.name).toBe("b");
    expect(busiestProcess([])).toBeNull();
  });

  test.each([
    ["CHROME.EXE", "Google Chrome"],
    ["antimalware service executable", "Windows Defender"],
    ["firefox", "firefox"],
    ["tool.Exe", "tool"],
    ["a.exe.bak", "a.exe.bak"],
  ])("friendly name of %s", (name, shown) => expect(friendlyProcessName(name)).toBe(shown));
});

describe("memory", () => {
  test.each([
    [13.6, 16, "#ef4444"],
    [10.4, 16, "#fbbf24"],
    [10.3, 16, "#1ECB77"],
    [5, 0, "#1ECB77"],
  ])("%d of %d GB", (used, total, color) => expect(memoryUse(used, total).color).toBe(color));

  test("groups by lower-cased name, largest ten, shares of the total", () => {
    const list = [proc("Code", 0, 300), proc("code", 0, 200), proc("firefox", 0, 600), proc("", 0, 1)];
    for (let i = 0; i < 12; i++) list.push(proc(`p${i}`, 0, 10 + i));
    const g = memoryGroups(list, 16);
    expect(g.length).toBe(10);
    expect(g[0]).toEqual({ name: "firefox", instances: 1, memoryMb: 600, barPercent: (600 / 16384) * 100 });
    expect(g[1]).toMatchObject({ name: "Code", instances: 2, memoryMb: 500 });
    expect(memoryGroups([proc("x", 0, 5)], 0)[0].barPercent).toBe(0);
  });

  test.each([
    [1536, "1.5 GB"],
    [1024, "1.0 GB"],
    [900.4, "900 MB"],
    [1023.6, "1024 MB"],
  ])("%d MB reads %s", (mb, text) => expect(formatMemory(mb)).toBe(text));
});

describe("storage and network", () => {
  test("bars scale to the largest folder", () => {
    const rows = storageRows([
      { name: "Downloads", path: "/h/Downloads", size_gb: 4 },
      { name: "Cache", path: "/h/.cache", size_gb: 1 },
      { name: "Windows", path: "C:/Windows", size_gb: 2 },
    ]);
    expect(rows.map((r) => r.percent)).toEqual([100, 25, 50]);
    expect(rows.map((r) => r.color)).toEqual(["#1ECB77", "#1ECB77", "#0914C1"]);
    expect(storageRows([{ name: "Music", path: "", size_gb: 0 }])[0].percent).toBe(0);
  });

  test.each([
    [0.5, null],
    [0.6, 0.6],
  ])("Downloads of %d GB: hint %s", (gb, hint) => expect(downloadsHint([{ name: "Downloads", path: "", size_gb: gb }])).toBe(hint));

  const net = (down: number, up: number, downMb: number, upMb: number) => ({
    current_download_mbps: down,
    current_upload_mbps: up,
    total_download_mb_today: downMb,
    total_upload_mb_today: upMb,
  });
  test.each([
    [null, "loading"],
    [net(0.04, 0, 0.9, 0), "idle"],
    [net(0.05, 0, 0, 0), "active"],
    [net(0, 0, 0, 1), "active"],
  ])("network %#: %s", (n, state) => expect(networkState(n)).toBe(state));

  test.each([
    [2048, "2.00 GB"],
    [1023.95, "1024.0 MB"],
    [0.9, "0.9 MB"],
  ])("%d MB reads %s", (mb, text) => expect(formatTraffic(mb)).toBe(text));

  test.each([
    [81, "#fca5a5"],
    [80, "#fcd34d"],
    [61, "#fcd34d"],
    [60, "#86efac"],
  ])("chip at %d °C", (c, text) => expect(chipStyle(c).text).toBe(text));
});

describe("score ring", () => {
  test("offset and animation", () => {
    expect(ringOffset(0)).toBeCloseTo(RING_LENGTH, 9);
    expect(ringOffset(100)).toBeCloseTo(0, 9);
    expect(ringOffset(25)).toBeCloseTo(RING_LENGTH * 0.75, 9);
    expect(animatedScore(95, 0)).toBe(0);
    expect(animatedScore(95, 250)).toBeCloseTo(47.5, 9);
    expect(animatedScore(95, 900)).toBe(95);
  });
});
