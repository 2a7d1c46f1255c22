import { describe, expect, test } from "vitest";
import {
  COUNTRIES,
  PROVIDER_SET_SIZES,
  carKmEquivalent,
  classifyEnergyType,
  countryCodeFor,
  estimateIntensity,
  estimateUsage,
  modelsOf,
  providersOf,
} from "./choices";
import { SUPPLIER_CLASSIFICATIONS } from "../carbon/suppliers";

describe("option lists", () => {
  test("35 countries, sorted, each with suppliers", () => {
    expect(COUNTRIES).toHaveLength(35);
    expect(COUNTRIES[0]).toBe("Australia");
    expect(COUNTRIES.at(-1)).toBe("United States");
    for (const c of COUNTRIES) expect(providersOf(c).length).toBeGreaterThan(0);
    expect([...COUNTRIES].sort()).toEqual(Object.keys(SUPPLIER_CLASSIFICATIONS).sort());
  });

  test("provider name sets", () => {
    expect(PROVIDER_SET_SIZES).toEqual({ green: 32, mixed: 93, fossil: 11 });
  });

  test.each([
    ["Netherlands", "NL"],
    ["United Kingdom", "GB"],
    ["Czech Republic", "CZ"],
    ["Atlantis", "Atlantis"],
  ])("country code of %s is %s", (name, code) => expect(countryCodeFor(name)).toBe(code));

  test("a brand without models, and no brand", () => {
    expect(modelsOf("Samsung")).toEqual([]);
    expect(modelsOf("")).toEqual([]);
    expect(modelsOf("Dell")).toHaveLength(9);
  });

  test("no country, no providers", () => expect(providersOf("")).toEqual([]));
});

describe("energy type and estimated intensity", () => {
  test.each([
    ["Netherlands", "Pure Energie", "Green/Renewable", 58],
    ["United Kingdom", "British Gas", "Mixed", 354],
    ["Netherlands", "Greenchoice", "Green/Renewable", 39],
    ["Netherlands", "greenchoice", "Unknown", 386],
    ["Netherlands", "Essent", "Mixed", 309],
    ["Czech Republic", "Pre", "Fossil", 442],
    ["Cyprus", "EAC (Electricity Authority of Cyprus)", "Fossil", 530],
    ["United States", "NextEra Energy", "Green/Renewable", 59],
    ["Germany", "Vattenfall", "Mixed", 308],
    ["Germany", "", "Unknown", 385],
    ["", "Vattenfall", "Mixed", 265],
    ["", "", "Unknown", 442],
    ["France", "  ", "Unknown", 56],
    ["Spain", "Some Local Co-op", "Unknown", 187],
  ])("%j with %j: %s, %d g/kWh", (country, provider, type, g) => {
    expect(classifyEnergyType(provider, country)).toBe(type);
    expect(estimateIntensity(country, provider)).toBe(g);
  });

  test("halves round up: 390 x 0.15 = 58.5 gives 59, 385 x 0.1 = 38.5 gives 39", () => {
    expect(estimateIntensity("United States", "NextEra Energy")).toBe(59);
    expect(estimateIntensity("Germany", "Greenchoice")).toBe(39);
  });
});

describe("estimateUsage", () => {
  test("Netherlands, Pure Energie, 5-8 hours", () => {
    const e = estimateUsage("5-8", 58);
    expect(e.dailyEnergyKwh).toBeCloseTo(0.325, 12);
    expect(e.monthlyKg.toFixed(1)).toBe("0.6");
    expect(e.annualKg.toFixed(1)).toBe("6.8");
    expect(carKmEquivalent(e.annualKg)).toBe(32);
  });

  test.each([
    ["1-2", 1.5],
    ["3-4", 3.5],
    ["8-12", 10],
    ["12+", 14],
    ["", 0],
    ["25", 0],
  ])("band %j counts %d hours", (band, hours) => {
    expect(estimateUsage(band, 1000).dailyEnergyKwh).toBeCloseTo((50 * hours) / 1000, 12);
  });

  test("no band: every figure 0", () => {
    expect(estimateUsage("", 386)).toEqual({ dailyEnergyKwh: 0, dailyCO2Kg: 0, monthlyKg: 0, annualKg: 0 });
    expect(carKmEquivalent(0)).toBe(0);
  });
});
