// @vitest-environment jsdom
import { Profiler } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { stubResizeObserver } from "../../test/jsdom";

// What each command answers next, handed over as fresh objects every time, as the bridge does.
let replies: Replies = fixture();

vi.mock("../../bridge/commands", () => ({
  invoke: vi.fn(async (cmd: string) => structuredClone((replies as Record<string, unknown>)[cmd] ?? null)),
}));

// Every part of the view stands on a card that names itself: a card's render is its part's render.
const rendered: string[] = [];
vi.mock("../../components/Card", async (importOriginal) => {
  const m = await importOriginal<typeof import("../../components/Card")>();
  return {
    ...m,
    Card: (props: Parameters<typeof m.Card>[0] & { "data-testid"?: string }) => {
      if (props["data-testid"]) rendered.push(props["data-testid"]);
      return m.Card(props);
    },
  };
});

const { SystemView } = await import("./View");

const POLL_MS = 5000;

function fixture() {
  return {
    get_live_system_metrics: {
      cpu: { cores: 8, name: "Fixture CPU", per_core: [], physical_cores: 4, usage_percent: 22.5 },
      cpu_cores: [10, 20, 30, 40],
      disks: [{ available_gb: 100, mount_point: "/", name: "/dev/nvme0n1p2", total_gb: 400, usage_percent: 75, used_gb: 300 }],
      memory: { available_gb: 6, total_gb: 16, usage_percent: 62.5, used_gb: 10 },
      networks: [],
      uptime_seconds: 5 * 3600 + 10,
    },
    get_live_processes: [
      { cpu_percent: 55, memory_mb: 1536, name: "firefox", pid: 10 },
      { cpu_percent: 2, memory_mb: 512, name: "Code", pid: 11 },
    ],
    get_component_temperatures: [{ label: "coretemp Package id 0", temperature_c: 64.6 }],
    get_gpu_energy_status: { source: "intel_igpu", current_watts: 1.5, utilization_pct: 12, accumulated_joules_today: 3600, accumulated_joules_30d: 0 },
    get_gpu_info: { names: ["Intel UHD Graphics 620"] },
    get_network_activity: { current_download_mbps: 1.25, current_upload_mbps: 0.3, total_download_mb_today: 2048, total_upload_mb_today: 12.34 },
    get_cpu_realtime_watts: { current_watts: 7.5, utilization_pct: 22.5, accumulated_joules_today: 36000, accumulated_joules_30d: 36000 },
    get_system_health_score: {
      overall_score: 85,
      score_band: "good",
      cpu_band: "healthy",
      ram_band: "moderate",
      gpu_band: "healthy",
      disk_band: "moderate",
      uptime_band: "healthy",
      gpu_usage_percent: 12,
      thresholds: { ram_healthy_max_pct: 70, ram_moderate_max_pct: 85, disk_healthy_max_pct: 75, disk_moderate_max_pct: 90 },
    },
    get_storage_breakdown: [{ name: "Downloads", path: "/home/t/Downloads", size_gb: 3.2 }],
    get_device_health: { age_years: null, thermal_throttling_minutes_30d: 0, uptime_hours_30d_avg: 6.25, ssd_smart_status: null },
  };
}
type Replies = ReturnType<typeof fixture>;

beforeAll(stubResizeObserver);
beforeEach(() => {
  // The ring's frames and their clock are faked too.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance", "requestAnimationFrame", "cancelAnimationFrame"] });
  // The start of a minute: the header's "Last updated" (to the minute) stays the same through a test.
  vi.setSystemTime(new Date(2026, 0, 5, 10, 0, 0));
  replies = fixture();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** Mounts the view, lets the first load land and the score ring finish counting, and answers the commits React makes from then on. */
async function mounted() {
  let commits = 0;
  const view = render(
    <Profiler id="system" onRender={() => (commits += 1)}>
      <SystemView />
    </Profiler>,
  );
  // React commits what a step of the clock brought at the end of it; the ring counts in the next.
  for (let i = 0; i < 2; i++) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
  }
  expect(view.getByTestId("score-value").textContent).toBe("85");
  rendered.length = 0;
  commits = 0;
  const poll = async () => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_MS);
    });
  };
  return { view, poll, commits: () => commits };
}

describe("what a poll draws", () => {
  test.each<[string, (r: Replies) => void, string[]]>([
    ["the same six readings", () => undefined, []],
    ["the download rate", (r) => (r.get_network_activity.current_download_mbps = 2.5), ["network"]],
    ["the CPU's watts", (r) => (r.get_cpu_realtime_watts.current_watts = 9), ["card-cpu", "footprint"]],
    ["the GPU's draw", (r) => (r.get_gpu_energy_status.current_watts = 2), ["card-gpu", "device-health", "footprint"]],
    ["a process's memory, the busiest staying the same", (r) => (r.get_live_processes[1].memory_mb = 600), ["memory-usage"]],
    ["the busiest process", (r) => (r.get_live_processes[1].cpu_percent = 80), ["deep-dive"]],
    ["the memory in use", (r) => Object.assign(r.get_live_system_metrics.memory, { used_gb: 11, available_gb: 5, usage_percent: 68.75 }), ["card-ram", "health-summary", "memory-usage"]],
    [
      "the processor's use",
      (r) => Object.assign(r.get_live_system_metrics, { cpu: { ...r.get_live_system_metrics.cpu, usage_percent: 30 }, cpu_cores: [20, 30, 40, 30] }),
      ["card-cpu", "deep-dive", "health-summary"],
    ],
    ["five more seconds of uptime within the minute", (r) => (r.get_live_system_metrics.uptime_seconds += 5), []],
    ["the next minute of uptime", (r) => (r.get_live_system_metrics.uptime_seconds += 60), ["card-uptime", "health-summary"]],
    ["the health score", (r) => (r.get_system_health_score.overall_score = 90), ["health-summary"]],
  ])("%s", async (_, change, parts) => {
    const { poll, commits } = await mounted();
    await poll();
    expect(rendered).toEqual([]);
    expect(commits()).toBe(0);
    change(replies);
    await poll();
    expect([...new Set(rendered)].sort()).toEqual(parts);
  });

  test("a new score counts up from 0 in the ring's own frames, with no render after the poll's", async () => {
    const { view, poll, commits } = await mounted();
    replies.get_system_health_score.overall_score = 40;
    await poll();
    const before = commits();
    expect(before).toBe(1);
    const number = view.getByTestId("score-value");
    const arc = view.getByTestId("score-arc");
    const seen = new Set<string>();
    for (let t = 0; t < 600; t += 16) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(16);
      });
      seen.add(number.textContent!);
    }
    expect(commits()).toBe(before);
    // It started over from 0 rather than from 85, and passed through the values between.
    expect(Math.min(...[...seen].map(Number))).toBeLessThan(10);
    expect(seen.size).toBeGreaterThan(10);
    expect(number.textContent).toBe("40");
    expect(Number(arc.getAttribute("stroke-dashoffset"))).toBeCloseTo(2 * Math.PI * 60 * 0.6, 6);
  });
});
