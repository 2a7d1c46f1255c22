import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { GRID_INTENSITY_TABLE } from "./gridIntensity";
import { ELECTRICITY_PRICES } from "./prices";
import { SUPPLIER_CLASSIFICATIONS } from "./suppliers";
import { COUNTRIES, COUNTRY_CODES } from "../profile/choices";
import {
  classifySupplier,
  countryGridKgPerKwh,
  fileDeletionCo2Kg,
  fileStorageKwh,
  formatMoney,
  getCountryPricing,
  gridKgPerKwh,
  lookupCountryIntensity,
  resolveGridIntensity,
} from "./model";

class MemoryStorage {
  private items = new Map<string, string>();
  getItem(k: string) {
    return this.items.has(k) ? this.items.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, String(v));
  }
  removeItem(k: string) {
    this.items.delete(k);
  }
  clear() {
    this.items.clear();
  }
}

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
});
afterEach(() => vi.unstubAllGlobals());

function onboarding(country?: string, provider?: string) {
  storage.setItem(
    "velmo:onboarding_data",
    JSON.stringify({ location: country === undefined ? {} : { country }, energy: provider === undefined ? {} : { provider } }),
  );
}

describe("tables", () => {
  test("every country offered in the choice lists has its own grid intensity, under its code", () => {
    for (const name of COUNTRIES) {
      const found = lookupCountryIntensity(name);
      expect(found, name).not.toBeNull();
      expect(found!.countryCode, name).toBe(COUNTRY_CODES[name]);
      expect(found!.intensity_g_co2_per_kwh, name).toBeGreaterThan(0);
    }
  });

  test("every priced country has its own grid intensity and a positive price", () => {
    for (const row of ELECTRICITY_PRICES) {
      const own = GRID_INTENSITY_TABLE[row.countryCode];
      expect(own, row.countryCode).toBeDefined();
      expect(own.country, row.countryCode).toBe(row.countryName);
      expect(row.gridIntensityKgCo2PerKwh, row.countryCode).toBe(own.intensity_g_co2_per_kwh / 1000);
      expect(row.pricePerKwh, row.countryCode).toBeGreaterThan(0);
      expect(row.currency, row.countryCode).toMatch(/^[A-Z]{3}$/);
      expect(getCountryPricing(row.countryName), row.countryName).toBe(row);
    }
  });

  test("every intensity is a positive figure under a two-letter code", () => {
    for (const [code, row] of Object.entries(GRID_INTENSITY_TABLE)) {
      expect(code).toMatch(/^[A-Z]{2}$/);
      expect(row.country.trim(), code).not.toBe("");
      expect(row.intensity_g_co2_per_kwh, code).toBeGreaterThan(0);
    }
  });

  test("every country with suppliers has a grid intensity under that name", () => {
    for (const [country, suppliers] of Object.entries(SUPPLIER_CLASSIFICATIONS)) {
      expect(lookupCountryIntensity(country), country).not.toBeNull();
      expect(Object.keys(suppliers).length, country).toBeGreaterThan(0);
    }
  });

  test("every supplier has a reasoning without a web address", () => {
    for (const suppliers of Object.values(SUPPLIER_CLASSIFICATIONS))
      for (const entry of Object.values(suppliers)) {
        expect(entry.reasoning.trim()).not.toBe("");
        expect(entry.reasoning).not.toMatch(/https?:|www\.|\.(com|org|nl|de)\b/i);
      }
  });

  test("each price row carries its country's grid intensity in kg", () => {
    expect(getCountryPricing("NL").gridIntensityKgCo2PerKwh).toBeCloseTo(0.254, 12);
    expect(getCountryPricing("JP").gridIntensityKgCo2PerKwh).toBeCloseTo(0.477, 12);
  });
});

describe("lookupCountryIntensity", () => {
  test.each([
    ["NL", "NL", 254],
    ["nl", "NL", 254],
    ["  gb ", "GB", 217],
    ["Netherlands", "NL", 254],
    ["netherlands", "NL", 254],
    ["UNITED KINGDOM", "GB", 217],
  ])("%j is found as %s", (input, code, g) => {
    expect(lookupCountryIntensity(input)).toEqual({
      countryCode: code,
      countryName: GRID_INTENSITY_TABLE[code].country,
      intensity_g_co2_per_kwh: g,
      sourceYear: 2025,
    });
  });

  test.each([[""], ["   "], ["Atlantis"], [null], [undefined], ["XX"]])("%j is not a country", (input) => {
    expect(lookupCountryIntensity(input)).toBeNull();
  });
});

describe("classifySupplier", () => {
  test.each([
    ["Netherlands", "Vattenfall", "D", "classified"],
    ["Germany", "Vattenfall", "D", "classified"],
    ["Sweden", "Vattenfall", "C", "classified"],
    ["Sweden", "vattenfall", "C", "classified"],
    ["Netherlands", "  Vandebron ", "B", "classified"],
    ["netherlands", "Vandebron", "E", "fallback"],
    ["NL", "Vandebron", "E", "fallback"],
    ["Netherlands", "Nobody Power", "E", "fallback"],
    ["Netherlands", "", "E", "fallback"],
    [null, "Vandebron", "E", "fallback"],
  ])("%j / %j gives tier %s (%s)", (country, supplier, tier, source) => {
    const c = classifySupplier(country, supplier);
    expect(c.tier).toBe(tier);
    expect(c.source).toBe(source);
  });

  test("the fallback carries the standard tier's values", () => {
    expect(classifySupplier("Atlantis", "X")).toEqual({
      tier: "E",
      label: "Standard mixed grid",
      multiplier: 1,
      reasoning: "No specific provider classification, using country average",
      source: "fallback",
    });
  });
});

describe("resolveGridIntensity", () => {
  test.each([
    ["Netherlands", "Vandebron", "B", 76.2, "verified"],
    ["Netherlands", "vandebron", "B", 76.2, "verified"],
    ["NL", "Vandebron", "E", 254, "estimated"],
    ["netherlands", "Vandebron", "E", 254, "estimated"],
    ["Germany", "Naturstrom", "A", 49.5, "verified"],
    ["Cyprus", "EAC (Electricity Authority of Cyprus)", "F", 586.8, "verified"],
  ])("%s with %s: tier %s, %d g/kWh, %s", (country, provider, tier, g, quality) => {
    onboarding(country, provider);
    const r = resolveGridIntensity();
    expect(r.tier).toBe(tier);
    expect(r.gPerKwh).toBeCloseTo(g, 9);
    expect(r.dataQuality).toBe(quality);
  });

  test("a country in no table, without supplier, keeps its text and the default intensity", () => {
    onboarding("Atlantis");
    expect(resolveGridIntensity()).toEqual({
      country: "Atlantis",
      countryName: "Atlantis",
      provider: null,
      tier: null,
      tierLabel: null,
      tierMultiplier: null,
      tierReasoning: null,
      countryIntensityG: 459,
      countryIntensityYear: null,
      gPerKwh: 459,
      dataQuality: "country_average",
    });
  });

  test("a stored code resolves to the table's name", () => {
    onboarding(" nl ");
    const r = resolveGridIntensity();
    expect(r.country).toBe("nl");
    expect(r.countryName).toBe("Netherlands");
    expect(r.countryIntensityYear).toBe(2025);
  });

  test.each([
    ["no record", null],
    ["unreadable JSON", "{not json"],
    ["blank country", JSON.stringify({ location: { country: "  " }, energy: { provider: "Eneco" } })],
    ["non-text country", JSON.stringify({ location: { country: 7 } })],
  ])("%s gives the global default", (_label, raw) => {
    if (raw !== null) storage.setItem("velmo:onboarding_data", raw);
    const r = resolveGridIntensity();
    expect(r.gPerKwh).toBe(459);
    expect(r.dataQuality).toBe("global_default");
    expect(r.countryName).toBeNull();
    expect(gridKgPerKwh()).toBeCloseTo(0.459, 12);
  });

  test("the global default still reports the supplier as read", () => {
    storage.setItem("velmo:onboarding_data", JSON.stringify({ energy: { provider: " Eneco " } }));
    expect(resolveGridIntensity().provider).toBe("Eneco");
  });
});

describe("file estimates", () => {
  test.each([
    ["2 GB, 0.254 kg/kWh, 1 year", [2, 0.254, 1], 0.24029765625],
    ["2 GB with defaults: 3 years, 0.386", [2], 0.24135703125],
    ["age 25 counts as 10", [2, 0.254, 25], fileDeletionCo2Kg(2, 0.254, 10)],
    ["age 0 counts as 3", [2, 0.254, 0], fileDeletionCo2Kg(2, 0.254, 3)],
    ["a negative intensity uses 0.386", [2, -1, 3], fileDeletionCo2Kg(2)],
    ["0 GB", [0, 0.254, 1], 0],
    ["negative size", [-5], 0],
  ] as const)("fileDeletionCo2Kg: %s", (_label, args, expected) => {
    expect(fileDeletionCo2Kg(...(args as unknown as [number, number?, number?]))).toBeCloseTo(expected, 12);
  });

  test.each([
    [[2, 1], 0.001171875],
    [[2], 0.003515625],
    [[2, 40], 0.01171875],
    [[0, 1], 0],
  ] as const)("fileStorageKwh%j = %d", (args, expected) => {
    expect(fileStorageKwh(...(args as unknown as [number, number?]))).toBeCloseTo(expected, 12);
  });
});

describe("pricing", () => {
  test.each([
    ["Japan", "JP"],
    ["jp", "JP"],
    [" germany ", "DE"],
    ["GB", "GB"],
    ["Atlantis", "NL"],
    ["", "NL"],
    [null, "NL"],
    ["Iceland", "NL"],
  ])("getCountryPricing(%j) is the %s row", (input, code) => {
    expect(getCountryPricing(input).countryCode).toBe(code);
  });

  test.each([
    [0.28, "NL", "€0.28"],
    [31, "JP", "¥31"],
    [31.6, "JP", "¥32"],
    [1234567.891, "NL", "€1234567.89"],
    [12345, "JP", "¥12345"],
    [1.5, "CH", "CHF 1.50"],
    [2, "PL", "zł 2.00"],
    [0, "US", "$0.00"],
  ])("formatMoney(%d, %s) = %s", (amount, code, text) => {
    expect(formatMoney(amount, getCountryPricing(code))).toBe(text);
  });

  test.each([
    ["NL", 0.254],
    ["Sweden", 0.035],
    ["Atlantis", 0.459],
    [null, 0.459],
  ])("countryGridKgPerKwh(%j) = %d", (country, kg) => {
    expect(countryGridKgPerKwh(country)).toBeCloseTo(kg, 12);
  });
});
