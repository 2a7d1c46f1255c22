// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, expect, test, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { stubResizeObserver } from "../../test/jsdom";

// What the CPU draws by the next power reading.
let watts = 10;

// One busy editor among thirty idle applications, over 1,000 s of uptime.
const processes = [
  { Id: 1, Name: "editor", HasWindow: true, MemoryMB: 900, CpuSeconds: 50 },
  ...Array.from({ length: 30 }, (_, i) => ({ Id: 100 + i, Name: `idle-${i}`, HasWindow: true, MemoryMB: 100 + i, CpuSeconds: 0 })),
];

vi.mock("../../bridge/commands", () => ({
  invoke: vi.fn(async (cmd: string) => {
    switch (cmd) {
      case "get_detailed_processes":
        return structuredClone(processes);
      case "get_live_system_metrics":
        return { uptime_seconds: 1000, memory: { used_gb: 4, total_gb: 16 } };
      case "get_cpu_realtime_watts":
        return { current_watts: watts };
      case "get_startup_programs":
        return [{ Name: "Notes", Command: "/usr/bin/notes-app", Location: "/home/u/.config/autostart" }];
      case "toggle_startup_program":
        return "done";
      case "get_live_processes":
        return [];
      default:
        throw new Error(`${cmd} is not answered here`);
    }
  }),
}));
vi.mock("../../hosted/auth", () => ({ sessionUserId: async () => null }));
vi.mock("../../carbon/savings", () => ({ recordCarbonSaving: async () => undefined }));
// Counts the rows drawn: each drawn row names its application twice (its text and its tooltip).
vi.mock("./model", async (original) => {
  const model = await original<typeof import("./model")>();
  return { ...model, activityDisplayName: vi.fn(model.activityDisplayName) };
});

const { ActivityView } = await import("./View");
const { NOTICE_MS, POWER_POLL_MS, activityDisplayName } = await import("./model");

beforeAll(stubResizeObserver);
beforeEach(() => {
  vi.useFakeTimers();
  watts = 10;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

test("a new power reading draws again only the rows whose figures it changed", async () => {
  const view = render(<ActivityView />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(100);
  });
  const rows = () => [...view.container.querySelectorAll("[data-testid=app-row]")] as HTMLTableRowElement[];
  expect(rows()).toHaveLength(31);
  const editor = rows().find((r) => r.cells[0].textContent === "Editor")!;
  // 5 % of the CPU's time at 10 W: 500 mW.
  expect(editor.cells[2].textContent).toBe("500");

  const drawn = vi.mocked(activityDisplayName);
  drawn.mockClear();
  watts = 12;
  await act(async () => {
    await vi.advanceTimersByTimeAsync(POWER_POLL_MS);
  });
  expect(editor.cells[2].textContent).toBe("600");
  expect(new Set(drawn.mock.calls.map(([g]) => g.name))).toEqual(new Set(["editor"]));

  drawn.mockClear();
  await act(async () => {
    await vi.advanceTimersByTimeAsync(POWER_POLL_MS);
  });
  expect(drawn).not.toHaveBeenCalled();
});

/** The figures the summary cards show and those the running-applications table shows. */
function figures(view: ReturnType<typeof render>) {
  const text = (id: string) => view.getByTestId(id).textContent ?? "";
  return {
    cards: view.getByTestId("card-applications").lastElementChild?.textContent?.match(/^(\d+) foreground/)?.[1],
    table: text("section-apps").match(/Running Applications \((\d+)\)/)?.[1],
    rows: view.container.querySelectorAll("[data-testid=app-row]").length,
  };
}

test("a reading taken while the pointer is over the lists waits until it leaves them, cards and tables alike", async () => {
  const view = render(<ActivityView />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(100);
  });
  expect(figures(view)).toEqual({ cards: "31", table: "31", rows: 31 });
  const root = view.getByTestId("activity");
  // jsdom lays nothing out: the lists start at 0, so any point is over them.
  act(() => {
    root.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientY: 10 }));
  });
  const before = processes.splice(1, 5);
  try {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000);
    });
    expect(root.dataset.readingWaits).toBe("true");
    expect(figures(view)).toEqual({ cards: "31", table: "31", rows: 31 });

    act(() => {
      root.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body }));
    });
    expect(root.dataset.readingWaits).toBeUndefined();
    expect(figures(view)).toEqual({ cards: "26", table: "26", rows: 26 });
  } finally {
    processes.splice(1, 0, ...before);
  }
});

test("the notice above the startup rows stays while the pointer is over the lists, and goes once it leaves", async () => {
  const view = render(<ActivityView />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(100);
  });
  const root = view.getByTestId("activity");
  const press = async (button: HTMLElement) => {
    await act(async () => {
      button.click();
      await vi.advanceTimersByTimeAsync(0);
    });
  };
  const row = view.getByTestId("startup-row");
  await press([...row.querySelectorAll("button")].find((b) => b.textContent === "Disable")!);
  await press([...view.getByRole("dialog").querySelectorAll("button")].find((b) => b.textContent === "Disable")!);
  expect(view.getByTestId("disabled-notice")).toBeTruthy();

  act(() => {
    root.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientY: 10 }));
  });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(NOTICE_MS * 2);
  });
  expect(view.queryByTestId("disabled-notice")).not.toBeNull();

  act(() => {
    root.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body }));
  });
  expect(view.queryByTestId("disabled-notice")).toBeNull();
});
