import { describe, expect, test } from "vitest";
import {
  NO_READINGS,
  bucketOf,
  cleanStreak,
  countryOf,
  dateKey,
  defaultWindowStart,
  energySavedKwh,
  energySavedText,
  greetingName,
  lastScannedText,
  liveFigures,
  monthBuckets,
  monthlyBarPx,
  monthlyBars,
  monthlyTarget,
  parseLastScan,
  readingOf,
  savingTotals,
  scanTiles,
  sourceSegments,
  tipIndex,
  tipOfTheDay,
  weeklyBarPx,
  weeklyBarText,
  weeklyPoints,
  weeklyTotalText,
} from "./model";

const NOON = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12, 0, 0);

describe("greeting name", () => {
  const base = { profile: null, profileFailed: false, metadata: null, email: "jane.doe@example.com" };
  test.each([
    ["profile first name, trimmed", { profile: { first_name: "  Ada ", full_name: "Grace Hopper" } }, "Ada"],
    ["blank first name falls to the profile's full name", { profile: { first_name: "  ", full_name: "Grace Hopper" } }, "Grace"],
    ["metadata full name", { metadata: { full_name: " Linus  Torvalds" } }, "Linus"],
    ["metadata name after full_name", { metadata: { name: "Ken Thompson" } }, "Ken"],
    ["metadata first_name last", { metadata: { first_name: "Dennis" } }, "Dennis"],
    ["the first present value wins even when blank", { profile: { first_name: null, full_name: "" }, metadata: { name: "Ken" } }, "Jane"],
    ["e-mail before @ and first dot, capitalised", {}, "Jane"],
    ["a failed profile query goes straight to the e-mail", { profile: { first_name: "Ada", full_name: null }, profileFailed: true }, "Jane"],
    ["nothing at all", { email: "" }, null],
  ])("%s", (_name, patch, want) => {
    expect(greetingName({ ...base, ...patch })).toBe(want);
  });
});

describe("savings buckets and totals", () => {
  test.each([
    ["clean", "fileCleaning"],
    ["file_cleanup", "fileCleaning"],
    [null, "fileCleaning"],
    ["process", "appUninstalls"],
    ["app_uninstall", "appUninstalls"],
    ["startup", "startupPrograms"],
    ["mystery", "other"],
  ])("source %s is %s", (source, bucket) => {
    expect(bucketOf(source)).toBe(bucket);
  });

  const records = [
    { date: "2025-12-30", co2_grams_saved: 1000, source: "clean" },
    { date: "2026-01-02", co2_grams_saved: 500, source: null },
    { date: "2026-01-03", co2_grams_saved: 250, source: "startup" },
    { date: "2026-01-04", co2_grams_saved: null, source: "process" },
    { date: "2026-02-01", co2_grams_saved: 40, source: "mystery" },
  ];

  test("totals: all, the year, file cleaning", () => {
    expect(savingTotals(records, 2026)).toEqual({ totalKg: 1.79, yearKg: 0.79, fileCleaningKg: 1.5 });
  });

  test("this month's buckets and the source bar drop what is under 0.05 kg", () => {
    const b = monthBuckets(records.slice(1));
    expect(b).toEqual({ fileCleaning: 0.5, appUninstalls: 0, startupPrograms: 0.25, other: 0.04 });
    const { kept, sumKg } = sourceSegments(b);
    expect(kept.map((k) => k.label)).toEqual(["File Cleaning", "Startup Programs"]);
    expect(sumKg).toBeCloseTo(0.75);
    expect(kept.map((k) => Math.round(k.percent))).toEqual([67, 33]);
    expect(sourceSegments({ fileCleaning: 0, appUninstalls: 0, startupPrograms: 0, other: 0 }).kept).toEqual([]);
  });
});

describe("energy saved", () => {
  test.each([
    [0, "0.00"],
    [0.5, "0.50"],
    [12.34, "12.3"],
    [1234.5, "1,235"],
    [99.96, "100.0"],
  ])("%s kWh shows %s", (kwh, want) => {
    expect(energySavedText(kwh, "en-US")).toBe(want);
  });
  test("no file cleaning saves nothing; otherwise kg over the grid's kg per kWh", () => {
    expect(energySavedKwh(0, 0.459)).toBe(0);
    expect(energySavedKwh(-1, 0.459)).toBe(0);
    expect(energySavedKwh(0.459, 0.459)).toBe(1);
  });
});

describe("week and streak", () => {
  const now = NOON(2026, 3, 10);
  const rows = (...ns: number[]) => ns.map((n) => ({ date: dateKey(now, n), total_co2_grams: 100 * (n + 1) }));

  test("seven points from today back, missing days at 0", () => {
    const points = weeklyPoints(rows(0, 2), now);
    expect(points.map((p) => p.date)).toEqual([0, 1, 2, 3, 4, 5, 6].map((n) => dateKey(now, n)));
    expect(points.map((p) => p.co2Grams)).toEqual([100, 0, 300, 0, 0, 0, 0]);
    expect(points[0].day).toBe("Tue");
    expect(weeklyTotalText(points)).toBe("0.40");
  });

  test.each([
    ["today and yesterday", [0, 1, 3], 2],
    ["no row for today", [1, 2, 3], 0],
    ["the whole loaded week", [0, 1, 2, 3, 4, 5, 6], 7],
    ["nothing", [], 0],
  ])("streak with %s", (_n, days, want) => {
    expect(cleanStreak(rows(...days), now)).toBe(want);
  });

  test("bars: 8 px least, the largest 80 px, the text in kg or a dash", () => {
    const points = weeklyPoints(rows(0, 1), now);
    expect(weeklyBarPx(200, points)).toBe(80);
    expect(weeklyBarPx(100, points)).toBe(40);
    expect(weeklyBarPx(10, points)).toBe(8);
    expect(weeklyBarText(0)).toBe("—");
    expect(weeklyBarText(1234)).toBe("1.23kg");
  });

  // A day with nothing, or with less than its label can show, draws no bar; the bars are scaled to
  // the figures their labels show, so a few grams never stand as the week's tallest bar.
  test.each([
    ["an empty week", [0, 0, 0], [0, 0, 0], ["—", "—", "—"]],
    ["a few grams alone", [3, 0, 0], [0, 0, 0], ["—", "—", "—"]],
    ["a few grams beside a real day", [3, 1200, 0], [0, 80, 0], ["—", "1.20kg", "—"]],
    ["the least day that shows", [5, 0, 0], [80, 0, 0], ["0.01kg", "—", "—"]],
    ["an unreadable figure", [Number.NaN, 600, 0], [0, 80, 0], ["—", "0.60kg", "—"]],
  ])("bars with %s", (_n, grams, px, labels) => {
    const points = grams.map((g, i) => ({ day: `D${i}`, date: `2026-03-0${i + 1}`, co2Grams: g }));
    expect(grams.map((g) => weeklyBarPx(g, points))).toEqual(px);
    expect(grams.map((g) => weeklyBarText(g))).toEqual(labels);
  });

  test("the date key is the UTC date of the moment n local days back", () => {
    const lateEvening = new Date(2026, 2, 10, 23, 59);
    expect(dateKey(lateEvening, 1)).toBe(new Date(2026, 2, 9, 23, 59).toISOString().slice(0, 10));
  });
});

describe("monthly progress", () => {
  test.each([
    ["March starts at January", NOON(2026, 3, 15), { month: 0, year: 2026 }],
    ["February starts at December before", NOON(2026, 2, 15), { month: 11, year: 2025 }],
    ["January starts at November before", NOON(2026, 1, 15), { month: 10, year: 2025 }],
  ])("%s", (_n, now, want) => {
    expect(defaultWindowStart(now)).toEqual(want);
  });

  test("January's window crosses the year and marks January as current", () => {
    const now = NOON(2026, 1, 15);
    const records = [
      { date: "2025-11-03", co2_grams_saved: 1500, source: "clean" },
      { date: "2026-01-20", co2_grams_saved: 300, source: "startup" },
      { date: "2026-02-01", co2_grams_saved: 999, source: "clean" },
    ];
    const bars = monthlyBars(defaultWindowStart(now), records, 10, now);
    expect(bars.map((b) => [b.name, b.key, b.actualKg, b.current])).toEqual([
      ["November", "2025-11", 1.5, false],
      ["December", "2025-12", 0, false],
      ["January", "2026-01", 0.3, true],
    ]);
    expect(monthlyBarPx(10, bars)).toBe(120);
    expect(monthlyBarPx(1.5, bars)).toBeCloseTo(18);
    expect(monthlyBarPx(0, bars)).toBe(4);
  });

  test("a zero target and no savings keep the least scale", () => {
    const now = NOON(2026, 5, 1);
    const bars = monthlyBars(defaultWindowStart(now), [], 0, now);
    expect(monthlyBarPx(0.05, bars)).toBeCloseTo(60);
  });

  test.each([
    [null, 10],
    ["25", 25],
    ["7.5", 7.5],
  ])("stored target %s is %s kg", (stored, want) => {
    expect(monthlyTarget(stored)).toBe(want);
  });
});

describe("live impact", () => {
  test("right now and today so far", () => {
    const f = liveFigures({ cpuWatts: 12, gpuWatts: 3, cpuJoulesToday: 3_600_000, gpuJoulesToday: 1_800_000 }, 400, 0.28);
    expect(f.watts).toBe(15);
    expect(f.gramsPerHour).toBe(6);
    expect(f.moneyPerDay).toBeCloseTo(0.1008);
    expect(f.kwhToday).toBe(1.5);
    expect(f.whToday).toBe(1500);
    expect(f.gramsToday).toBe(600);
    expect(f.moneyToday).toBeCloseTo(0.42);
    expect(f.ready).toBe(true);
    expect(liveFigures(NO_READINGS, 400, 0.28).ready).toBe(false);
  });

  test("a missing or odd field reads as 0", () => {
    expect(readingOf({ current_watts: 4.5 }, "current_watts")).toBe(4.5);
    expect(readingOf({}, "current_watts")).toBe(0);
    expect(readingOf({ current_watts: "4" }, "current_watts")).toBe(0);
    expect(readingOf(null, "current_watts")).toBe(0);
  });

  test.each([
    [NOON(2026, 1, 1), 1],
    [NOON(2026, 1, 5), 0],
    [NOON(2026, 12, 31), 0],
    [NOON(2024, 12, 31), 1],
  ])("tip index of %s is %s", (now, want) => {
    expect(tipIndex(now)).toBe(want);
  });

  test("projected tips use the hours left today", () => {
    const f = liveFigures({ cpuWatts: 10, gpuWatts: 0, cpuJoulesToday: 3_600_000, gpuJoulesToday: 0 }, 500, 0.28);
    // 500 g today + 5 g/h x 12 h left = 560 g.
    expect(tipOfTheDay(new Date(2026, 0, 5, 12), f)).toBe("At this rate, your laptop will emit about 560 g CO2 today.");
    expect(tipOfTheDay(new Date(2026, 0, 1, 12), f)).toBe(
      "That is equivalent to driving about 3294 meters in an average petrol car.",
    );
  });
});

describe("last scan", () => {
  test.each([
    ["absent", null, { space: "—", co2: "—", files: "—", hasData: false }],
    ["not JSON", "{oops", { space: "—", co2: "—", files: "—", hasData: false }],
    ["without summary", JSON.stringify({ total_files: 4 }), { space: "—", co2: "—", files: "—", hasData: false }],
    [
      "summed over the three groups",
      JSON.stringify({
        total_files: 12345,
        summary: { quick_wins: { total_size: 1024 ** 3, total_co2: 0.25 }, personal: { total_size: 1024 ** 3 / 2 }, system: { total_co2: 1 } },
      }),
      { space: "1.5 GB", co2: "1.3 kg", files: "12,345", hasData: true },
    ],
  ])("%s", (_n, stored, want) => {
    expect(scanTiles(parseLastScan(stored), "en-US")).toEqual(want);
  });

  test("last scanned line", () => {
    expect(lastScannedText(null)).toBe("No scan data yet");
    expect(lastScannedText(new Date(2026, 2, 7, 14, 5).toISOString())).toBe("Last scanned: 7 Mar 2026, 14:05");
    expect(lastScannedText(new Date(2026, 11, 25, 9, 3).toISOString())).toBe("Last scanned: 25 Dec 2026, 09:03");
  });

  test.each([
    [null, null],
    ["not json", null],
    [JSON.stringify({ location: {} }), null],
    [JSON.stringify({ location: { country: "DE" } }), "DE"],
  ])("country of %s is %s", (stored, want) => {
    expect(countryOf(stored)).toBe(want);
  });
});
