// The Battery view's pure parts: the colours of its three figures, the energy of one full charge,
// the estimated draw of each component, the forecast and the process tip.

import type { BatteryReport, LiveProcess, LiveSystemMetrics } from "../../bridge/commands";
import type { ElectricityPrice } from "../../carbon/prices";

const GREEN = "#1ECB77";
const AMBER = "#fbbf24";
const RED = "#ef4444";
const WHITE = "#ffffff";

/** Health: green from 80 %, amber from 50 %, else red; white without a figure. */
export function healthColor(pct: number | null | undefined): string {
  if (typeof pct !== "number") return WHITE;
  return pct >= 80 ? GREEN : pct >= 50 ? AMBER : RED;
}

/** Cycles: green under 300, amber up to 700 inclusive, else red; white without a figure. */
export function cyclesColor(cycles: number | null | undefined): string {
  if (typeof cycles !== "number") return WHITE;
  return cycles < 300 ? GREEN : cycles <= 700 ? AMBER : RED;
}

/** Charge: green from 50 %, amber from 20 %, else red; white without a figure. */
export function chargeColor(pct: number | null | undefined): string {
  if (typeof pct !== "number") return WHITE;
  return pct >= 50 ? GREEN : pct >= 20 ? AMBER : RED;
}

/** "Charging" and "Full" read as healthy; every other status as a warning. */
export function statusTone(status: string): "healthy" | "warning" {
  return status === "Charging" || status === "Full" ? "healthy" : "warning";
}

export interface ChargeEnergy {
  kwh: number;
  grams: number;
  cost: number;
  lifetimeKwh: number | null;
  lifetimeKg: number | null;
}

/** What one full charge takes from the grid, from the full capacity or else the design capacity. */
export function chargeEnergy(report: BatteryReport, gridKg: number, price: number): ChargeEnergy | null {
  const capacity = report.full_charge_capacity_mwh ?? report.design_capacity_mwh;
  if (capacity === null || capacity === undefined) return null;
  const kwh = capacity / 1_000_000;
  const cycles = report.cycle_count;
  const lifetimeKwh = typeof cycles === "number" ? cycles * kwh : null;
  return {
    kwh,
    grams: kwh * gridKg * 1000,
    cost: kwh * price,
    lifetimeKwh,
    lifetimeKg: lifetimeKwh === null ? null : lifetimeKwh * gridKg,
  };
}

export const CPU_BUDGET_W = 28;
export const WATTS_PER_GB = 0.375;

export interface ComponentRow {
  key: string;
  label: string;
  watts: number;
  detail: string;
}

/** The six component rows from the live metrics (any part may be missing) and their total. */
export function components(metrics: Partial<LiveSystemMetrics> | null): { rows: ComponentRow[]; total: number } {
  const usage = metrics?.cpu?.usage_percent ?? 0;
  const used = metrics?.memory?.used_gb ?? 0;
  const total = metrics?.memory?.total_gb ?? 0;
  const disk = metrics?.disks?.[0]?.total_gb;
  const rows: ComponentRow[] = [
    {
      key: "cpu",
      label: "Processor (CPU)",
      watts: Math.max(0.5, (usage / 100) * CPU_BUDGET_W),
      detail: `${metrics?.cpu?.name ?? "Processor"} (${usage.toFixed(1)}%, TDP ~${CPU_BUDGET_W}W)`,
    },
    {
      key: "ram",
      label: "Memory (RAM)",
      watts: Math.max(0.1, used * WATTS_PER_GB),
      detail: `${used.toFixed(1)} / ${total.toFixed(1)} GB @ ${WATTS_PER_GB}W/GB`,
    },
    {
      key: "ssd",
      label: "Storage (SSD)",
      watts: 0.6,
      detail: typeof disk === "number" ? `${disk.toFixed(0)} GB Solid State Drive` : "Solid State Drive",
    },
    { key: "display", label: "Display", watts: 8, detail: "Estimated" },
    { key: "wifi", label: "Wi-Fi", watts: 1.5, detail: "Wireless adapter" },
    { key: "cooling", label: "Cooling System", watts: 0.5, detail: "Laptop fan" },
  ];
  return { rows, total: rows.reduce((s, r) => s + r.watts, 0) };
}

/** A row's share of the total for its bar: at most 100, 0 without a total. */
export function share(watts: number, total: number): number {
  return total > 0 ? Math.min(100, (watts / total) * 100) : 0;
}

/** Energy and CO2 per day, month and year at `totalW` around the clock. */
export function forecast(totalW: number, gridKg: number) {
  const dailyKwh = (totalW * 24) / 1000;
  const dailyG = dailyKwh * gridKg * 1000;
  return {
    dailyKwh,
    dailyG,
    monthlyKg: (dailyG * 30) / 1000,
    annualKg: (dailyG * 365) / 1000,
    monthlyKwh: dailyKwh * 30,
    annualKwh: dailyKwh * 365,
  };
}

/** The process drawing the most (its CPU share of the budget), when it draws more than 0.1 W. */
export function processTip(processes: LiveProcess[]): { name: string; watts: number } | null {
  let best: { name: string; watts: number } | null = null;
  for (const p of processes) {
    const watts = Math.max(0, (p.cpu_percent / 100) * CPU_BUDGET_W);
    if (!best || watts > best.watts) best = { name: p.name, watts };
  }
  return best && best.watts > 0.1 ? best : null;
}

/** The country of the onboarding record, or null when it is missing or unreadable. */
export function onboardingCountry(raw: string | null): string | null {
  if (!raw) return null;
  try {
    const data = JSON.parse(raw) as { location?: { country?: unknown } } | null;
    const c = data?.location?.country;
    return typeof c === "string" ? c : null;
  } catch {
    return null;
  }
}

export type { ElectricityPrice };
