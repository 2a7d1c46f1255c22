import { describe, expect, test } from "vitest";
import type { DailySnapshot } from "../../bridge/commands";
import {
  activityDisplayName,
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
  startupRecommendation,
  startupRow,
  uptimeBarPx,
  uptimeSummary,
  type SortState,
} from "./model";

const detailed = (Name: string, Id: number, MemoryMB: number, CpuSeconds: number, HasWindow: boolean, extra = {}) => ({
  Name,
  Id,
  MemoryMB,
  CpuSeconds,
  HasWindow,
  Path: `/usr/bin/${Name}`,
  DisplayName: "",
  WindowTitle: "",
  Company: "",
  ProductName: "",
  Safety: "",
  ...extra,
});

describe("grouping the detailed list", () => {
  test("one name run by a user and by a system account makes two groups", () => {
    const { apps, background } = groupDetailedProcesses(
      [
        detailed("python3", 10, 100, 50, true),
        detailed("python3", 11, 50, 25, true),
        detailed("python3", 12, 30, 10, false),
        detailed("firefox", 20, 900, 2000, true, { WindowTitle: "Mail" }),
        detailed("System", 4, 500, 1, false),
      ],
      1000,
    );
    expect(apps.map((g) => [g.name, g.count, g.pids, g.totalMemoryMB])).toEqual([
      ["firefox", 1, [20], 900],
      ["python3", 2, [10, 11], 150],
    ]);
    expect(background.map((g) => [g.name, g.count, g.pids])).toEqual([["python3", 1, [12]]]);
    expect(apps[0].cpuPercent).toBe(100); // ran longer than the machine has been up
    expect(apps[0].windowTitle).toBe("Mail");
    expect(apps[1].cpuPercent).toBe(7.5);
  });

  test.each([
    ["unparsable", null, 0],
    ["a single object", detailed("vim", 1, 20, 1, true), 1],
    ["an empty list", [], 0],
  ])("%s reply", (_n, parsed, apps) => {
    expect(groupDetailedProcesses(parsed, 100).apps).toHaveLength(apps);
  });

  test("without an uptime every group that ran a second shows 100 %", () => {
    const { background } = groupDetailedProcesses([detailed("cron", 1, 12, 3, false)], 0);
    expect(background[0].cpuPercent).toBe(100);
  });
});

describe("grouping the live list", () => {
  test("names without .exe, summed, known words make applications, hidden names dropped", () => {
    const { apps, background } = groupLiveProcesses([
      { pid: 1, name: "Code.exe", memory_mb: 300, cpu_percent: 40 },
      { pid: 2, name: "code", memory_mb: 200, cpu_percent: 80 },
      { pid: 3, name: "systemd", memory_mb: 12, cpu_percent: 0.1 },
      { pid: 4, name: "Idle", memory_mb: 1, cpu_percent: 0 },
      { name: "gnome-terminal-server", memory_mb: 40, cpu_percent: 1 },
    ]);
    expect(apps.map((g) => [g.name, g.count, g.pids, g.totalMemoryMB, g.cpuPercent])).toEqual([
      ["Code", 2, [1, 2], 500, 120],
      ["gnome-terminal-server", 1, [0], 40, 1],
    ]);
    expect(background.map((g) => g.name)).toEqual(["systemd"]);
  });
});

describe("startup programs", () => {
  test("names differing only in case keep the first", () => {
    expect(parseStartupPrograms([{ Name: "Slack" }, { Name: "slack" }, { Name: "Zoom" }]).map((r) => r.Name)).toEqual(["Slack", "Zoom"]);
    expect(parseStartupPrograms("nope")).toEqual([]);
  });

  test.each([
    ["NVIDIA Settings", "Keep"],
    ["Bluetooth Applet", "Keep"],
    ["Spotify", "Disable"],
    ["github-desktop", "Disable"],
    ["Intel Teams helper", "Keep"], // keep words win
    ["xdg-user-dirs", "Review"],
  ])("%s is %s", (name, want) => {
    expect(startupRecommendation(name)).toBe(want);
  });

  test.each([
    ["", ""],
    ["HKU\\Software\\Run", "User"],
    ["HKEY_LOCAL_MACHINE\\Run", "Machine"],
    ["Start Menu Folder", "Startup"],
    ["/etc/xdg/autostart/x", "/etc/xdg/autostart/x"],
    ["12345678901234567890", "12345678901234567890"],
    ["~/.config/autostart/a", "~/.config/autostar..."],
  ])("location %s shows %s", (location, want) => {
    expect(shortLocation(location)).toBe(want);
  });

  test.each([
    ["prefixed in any case", { Name: "DISABLED_Spotify" }, new Set<string>(), "Spotify", "Disable", true],
    ["display name first", { Name: "tracker", DisplayName: "Zoom Client" }, new Set<string>(), "Zoom Client", "Disable", false],
    ["flag from the backend", { Name: "Realtek", IsDisabled: true }, new Set<string>(), "Realtek", "Keep", true],
    ["disabled since mount", { Name: "Discord" }, new Set(["Discord"]), "Discord", "Disable", true],
  ])("%s", (_n, record, since, shown, rec, disabled) => {
    expect(startupRow(record, since)).toMatchObject({ shownName: shown, recommendation: rec, disabled });
  });
});

describe("shown names", () => {
  test.each([
    [{ name: "firefox", displayName: "  Firefox Web  ", productName: "x" }, "Firefox Web"],
    [{ name: "firefox", displayName: " ", productName: " Mozilla Firefox" }, "Mozilla Firefox"],
    [{ name: "MsEdge", displayName: "", productName: "" }, "Microsoft Edge"],
    [{ name: "gnome-shell" }, "Gnome-shell"],
  ])("%o shows %s", (g, want) => {
    expect(activityDisplayName(g)).toBe(want);
  });
});

describe("sort states", () => {
  const none: SortState<"name" | "memory"> = { column: null, direction: null };
  test("same column cycles ascending, descending, unsorted; another starts ascending", () => {
    const a = nextSortState("name", none);
    expect(a).toEqual({ column: "name", direction: "asc" });
    const b = nextSortState("name", a);
    expect(b).toEqual({ column: "name", direction: "desc" });
    expect(nextSortState("name", b)).toEqual(none);
    expect(nextSortState("memory", b)).toEqual({ column: "memory", direction: "asc" });
  });

  test("groups by column, unsorted keeps list order", () => {
    const { background } = groupDetailedProcesses(
      [detailed("b", 1, 300, 10, false), detailed("a", 2, 200, 90, false), detailed("c", 3, 100, 50, false), detailed("c", 4, 1, 1, false)],
      100,
    );
    const names = (s: SortState<"name" | "memory" | "cpu" | "draw" | "co2h" | "instances">) => sortGroups(background, s).map((g) => g.name);
    expect(names({ column: null, direction: null })).toEqual(["b", "a", "c"]);
    expect(names({ column: "name", direction: "asc" })).toEqual(["a", "b", "c"]);
    expect(names({ column: "cpu", direction: "desc" })).toEqual(["a", "c", "b"]);
    expect(names({ column: "instances", direction: "desc" })).toEqual(["c", "b", "a"]);
    expect(names({ column: "memory", direction: "asc" })).toEqual(["c", "a", "b"]);
  });
});

describe("power and memory texts", () => {
  test.each([
    [50, 0, 400, "0", "0.000"],
    [50, 20, 400, "10000", "4.0"],
    [1, 20, 400, "200", "0.080"],
    [100, 2.5, 386, "2500", "0.965"],
  ])("%s %% of %s W at %s g/kWh", (pct, w, g, mw, gph) => {
    expect(groupPower(pct, w, g)).toEqual({ milliwatts: mw, gramsPerHour: gph });
  });

  test.each([
    [1023.6, " total", "1024 MB total"],
    [1024, " total", "1.0 GB total"],
    [2560, "", "2.5 GB"],
    [12.4, "", "12 MB"],
  ])("%s MB", (mb, suffix, want) => {
    expect(memoryText(mb, suffix)).toBe(want);
  });
});

const snap = (date: string, hours: number, apps = 0): DailySnapshot => ({
  date,
  uptime_hours: hours,
  total_memory_gb: 0,
  used_memory_gb: 0,
  top_apps: Array.from({ length: apps }, (_, i) => ({ name: `a${i}`, product_name: `a${i}`, memory_mb: 20, cpu_seconds: 1, co2_mg_per_day: 0, instances: 1 })),
  top_background: [],
  total_co2_grams: 0,
  snapshot_time: "",
});

describe("the week", () => {
  const now = new Date(2026, 2, 10, 9, 0);

  test("seven local days with their hours, labels and today marked", () => {
    const days = chartDays([snap("2026-03-10", 5.25), snap("2026-03-04", 0), snap("2026-03-03", 9)], now);
    expect(days.map((d) => [d.key, d.label, d.dateLabel, d.hours])).toEqual([
      ["2026-03-04", "Wed", "Mar 4", 0],
      ["2026-03-05", "Thu", "Mar 5", null],
      ["2026-03-06", "Fri", "Mar 6", null],
      ["2026-03-07", "Sat", "Mar 7", null],
      ["2026-03-08", "Sun", "Mar 8", null],
      ["2026-03-09", "Mon", "Mar 9", null],
      ["2026-03-10", "Tue", "Mar 10", 5.25],
    ]);
    expect(days.map((d) => d.today)).toEqual([false, false, false, false, false, false, true]);
    expect(uptimeSummary(days)).toEqual({ average: "2.6", total: "5.3" });
    expect(uptimeSummary(chartDays([], now))).toEqual({ average: "0.0", total: "0.0" });
    expect(uptimeBarPx(0)).toBe(4);
    expect(uptimeBarPx(24)).toBe(140);
    expect(uptimeBarPx(12)).toBe(70);
  });

  test("hosted rows fill gaps and replace only local days without applications", () => {
    const local = [snap("2026-03-08", 3, 2), snap("2026-03-09", 4, 0)];
    const hosted = [snap("2026-03-05", 1, 1), snap("2026-03-08", 9, 5), snap("2026-03-09", 7, 3), snap("2026-03-10", 2, 0)];
    expect(mergeWeekly(local, hosted).map((s) => [s.date, s.uptime_hours])).toEqual([
      ["2026-03-05", 1],
      ["2026-03-08", 3],
      ["2026-03-09", 7],
      ["2026-03-10", 2],
    ]);
    expect(mergeWeekly([snap("2026-03-09", 4, 0)], [snap("2026-03-09", 7, 0)])[0].uptime_hours).toBe(4);
  });

  test("a hosted row with missing figures reads as zeros and empty lists", () => {
    expect(rowAsSnapshot({ date: "2026-03-09", uptime_hours: null })).toEqual({ ...snap("2026-03-09", 0), snapshot_time: "" });
  });

  test("the upload is the snapshot of today's UTC date", () => {
    const weekly = [snap("2026-03-09", 1), snap("2026-03-10", 2)];
    const at = (iso: string) => new Date(iso);
    expect(snapshotToUpload(weekly, at("2026-03-10T01:00:00Z"))?.date).toBe("2026-03-10");
    expect(snapshotToUpload(weekly, at("2026-03-09T23:30:00Z"))?.date).toBe("2026-03-09");
    expect(snapshotToUpload(weekly, at("2026-03-11T00:10:00Z"))).toBeUndefined();
  });

  test("sleep fields of the upload", () => {
    expect(sleepFields(null)).toEqual({ fast_startup_detected: false, sleep_energy_wh: 0 });
    expect(sleepFields({ fast_startup_detected: false, estimated_sleep_energy_kwh: 0.7 })).toEqual({ fast_startup_detected: false, sleep_energy_wh: 100 });
  });
});
