import { describe, expect, test } from "vitest";
import type { BatteryReport, LiveProcess } from "../../bridge/commands";
import { getCountryPricing } from "../../carbon/model";
import {
  chargeColor,
  chargeEnergy,
  components,
  cyclesColor,
  forecast,
  healthColor,
  onboardingCountry,
  processTip,
  share,
  statusTone,
} from "./model";

const report = (patch: Partial<BatteryReport>): BatteryReport => ({
  present: true,
  design_capacity_mwh: null,
  full_charge_capacity_mwh: null,
  health_percent: null,
  cycle_count: null,
  charge_percent: null,
  status: null,
  ...patch,
});

const proc = (name: string, cpu: number): LiveProcess => ({
  pid: 1,
  name,
  cpu_percent: cpu,
  memory_mb: 1,
  disk_read_bytes: 0,
  disk_write_bytes: 0,
  status: "Sleep",
  run_time_seconds: 1,
});

describe("figure colours", () => {
  test.each([
    [80, "#1ECB77"],
    [79.6, "#fbbf24"],
    [50, "#fbbf24"],
    [49.9, "#ef4444"],
    [null, "#ffffff"],
  ])("health %s", (v, c) => expect(healthColor(v)).toBe(c));
  test.each([
    [299, "#1ECB77"],
    [300, "#fbbf24"],
    [700, "#fbbf24"],
    [701, "#ef4444"],
    [null, "#ffffff"],
  ])("cycles %s", (v, c) => expect(cyclesColor(v)).toBe(c));
  test.each([
    [50, "#1ECB77"],
    [20, "#fbbf24"],
    [19, "#ef4444"],
    [null, "#ffffff"],
  ])("charge %s", (v, c) => expect(chargeColor(v)).toBe(c));
  test.each([
    ["Charging", "healthy"],
    ["Full", "healthy"],
    ["Discharging", "warning"],
    ["Not charging", "warning"],
    ["Unknown", "warning"],
  ])("status %s", (s, tone) => expect(statusTone(s)).toBe(tone));
});

describe("energy of a full charge", () => {
  const nl = getCountryPricing("Netherlands");
  test("50,000 mWh is 0.050 kWh at the Netherlands' price and grid", () => {
    const e = chargeEnergy(report({ full_charge_capacity_mwh: 50_000, design_capacity_mwh: 60_000, cycle_count: 200 }), nl.gridIntensityKgCo2PerKwh, nl.pricePerKwh)!;
    expect(e.kwh).toBe(0.05);
    expect(e.cost).toBeCloseTo(0.05 * nl.pricePerKwh, 12);
    expect(e.grams).toBeCloseTo(0.05 * nl.gridIntensityKgCo2PerKwh * 1000, 9);
    expect(e.lifetimeKwh).toBeCloseTo(10, 12);
    expect(e.lifetimeKg).toBeCloseTo(10 * nl.gridIntensityKgCo2PerKwh, 12);
  });
  test("the design capacity stands in; neither gives nothing; no cycles, no lifetime", () => {
    expect(chargeEnergy(report({ design_capacity_mwh: 40_000 }), 0.3, 0.3)?.kwh).toBe(0.04);
    expect(chargeEnergy(report({ design_capacity_mwh: 40_000 }), 0.3, 0.3)?.lifetimeKwh).toBeNull();
    expect(chargeEnergy(report({}), 0.3, 0.3)).toBeNull();
  });
  test("an unknown country is priced and weighed with the Netherlands' row", () => {
    expect(getCountryPricing("Atlantis")).toEqual(nl);
    expect(getCountryPricing(null)).toEqual(nl);
  });
});

describe("components and forecast", () => {
  test("CPU idle and 8 GB used", () => {
    const { rows, total } = components({ cpu: { name: "i7", cores: 8, physical_cores: 4, usage_percent: 0, per_core: [] }, memory: { used_gb: 8, total_gb: 16, available_gb: 8, usage_percent: 50 } });
    expect(rows.map((r) => r.watts)).toEqual([0.5, 3, 0.6, 8, 1.5, 0.5]);
    expect(total.toFixed(2)).toBe("14.10");
    expect(forecast(total, 0.3).dailyKwh.toFixed(2)).toBe("0.34");
    expect(rows[0].detail).toBe("i7 (0.0%, TDP ~28W)");
    expect(rows[1].detail).toBe("8.0 / 16.0 GB @ 0.375W/GB");
    expect(rows[2].detail).toBe("Solid State Drive");
  });
  test("missing metrics read as nothing measured", () => {
    for (const m of [null, {}]) {
      const { rows } = components(m);
      expect(rows.slice(0, 3).map((r) => [r.watts, r.detail])).toEqual([
        [0.5, "Processor (0.0%, TDP ~28W)"],
        [0.1, "0.0 / 0.0 GB @ 0.375W/GB"],
        [0.6, "Solid State Drive"],
      ]);
    }
    const busy = components({ cpu: { name: "x", cores: 1, physical_cores: 1, usage_percent: 50, per_core: [] }, disks: [{ name: "/dev/a", mount_point: "/", total_gb: 476.9, used_gb: 1, available_gb: 1, usage_percent: 1 }] });
    expect(busy.rows[0].watts).toBe(14);
    expect(busy.rows[2].detail).toBe("477 GB Solid State Drive");
  });
  test("forecast and shares", () => {
    const f = forecast(10, 0.5);
    expect(f.dailyKwh).toBeCloseTo(0.24, 12);
    expect(f.dailyG).toBeCloseTo(120, 9);
    expect(f.monthlyKg).toBeCloseTo(3.6, 9);
    expect(f.annualKg).toBeCloseTo(43.8, 9);
    expect(f.annualKwh).toBeCloseTo(87.6, 9);
    expect(share(5, 10)).toBe(50);
    expect(share(5, 0)).toBe(0);
  });
});

describe("process tip", () => {
  test.each([
    [[proc("a", 0.3)], null],
    [[proc("a", 1)], { name: "a", watts: 0.28 }],
    [[proc("a", 2), proc("b", 5), proc("c", 5)], { name: "b", watts: 1.4 }],
    [[], null],
  ])("%#", (list, tip) => {
    const got = processTip(list);
    if (tip === null) expect(got).toBeNull();
    else {
      expect(got?.name).toBe(tip.name);
      expect(got?.watts).toBeCloseTo(tip.watts, 12);
    }
  });
});

describe("onboarding country", () => {
  test.each([
    [null, null],
    ["not json", null],
    ['{"location":{}}', null],
    ['{"location":{"country":"Germany"}}', "Germany"],
  ])("%s", (raw, country) => expect(onboardingCountry(raw)).toBe(country));
});
