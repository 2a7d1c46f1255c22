import { describe, expect, test } from "vitest";
import type { GridIntensityResolution } from "../../carbon/model";
import { carbonFactorLines, countryRows, tierShareText, TIER_LETTERS } from "./model";

const base: GridIntensityResolution = {
  country: "Netherlands",
  countryName: "Netherlands",
  provider: null,
  tier: null,
  tierLabel: null,
  tierMultiplier: null,
  tierReasoning: null,
  countryIntensityG: 254,
  countryIntensityYear: 2025,
  gPerKwh: 254,
  dataQuality: "country_average",
};

describe("carbon factor card", () => {
  test.each([
    ["no country", { ...base, country: null, countryName: null, dataQuality: "global_default", gPerKwh: 459 }, { kind: "unset" }],
    [
      "country without provider",
      base,
      {
        kind: "set",
        country: "Country: Netherlands (254 g CO2/kWh from Ember 2025)",
        provider: "Provider: not set",
        effective: "Your effective intensity: 254 g CO2/kWh",
      },
    ],
    [
      "unknown provider shows tier E",
      { ...base, provider: "Acme Power", tier: null, tierLabel: null, dataQuality: "estimated" },
      {
        kind: "set",
        country: "Country: Netherlands (254 g CO2/kWh from Ember 2025)",
        provider: "Provider: Acme Power (Tier E: Standard mixed grid)",
        effective: "Your effective intensity: 254 g CO2/kWh",
      },
    ],
    [
      "unknown country keeps its name with the default",
      { ...base, country: "Atlantis", countryName: "Atlantis", countryIntensityG: 459, countryIntensityYear: null, gPerKwh: 459 },
      {
        kind: "set",
        country: "Country: Atlantis (459 g CO2/kWh from Ember 2025)",
        provider: "Provider: not set",
        effective: "Your effective intensity: 459 g CO2/kWh",
      },
    ],
    [
      "verified provider rounds the effective figure",
      { ...base, provider: "Vandebron", tier: "A", tierLabel: "Direct generation / strong PPAs", gPerKwh: 38.1, dataQuality: "verified" },
      {
        kind: "set",
        country: "Country: Netherlands (254 g CO2/kWh from Ember 2025)",
        provider: "Provider: Vandebron (Tier A: Direct generation / strong PPAs)",
        effective: "Your effective intensity: 38 g CO2/kWh",
      },
    ],
  ] as const)("%s", (_name, resolution, expected) => {
    expect(carbonFactorLines(resolution as GridIntensityResolution)).toEqual(expected);
  });
});

test("tier shares read 15 to 120 percent", () => {
  expect(TIER_LETTERS.map(tierShareText)).toEqual([
    "15% of grid average",
    "30% of grid average",
    "55% of grid average",
    "80% of grid average",
    "100% of grid average",
    "120% of grid average",
  ]);
});

test("country table: 21 rows by name, yen without decimals", () => {
  const rows = countryRows();
  expect(rows).toHaveLength(21);
  expect(rows[0].name).toBe("Australia");
  expect(rows[rows.length - 1].name).toBe("United States");
  expect(rows.find((r) => r.name === "Japan")?.price).toBe("¥31");
  expect(rows.find((r) => r.name === "Sweden")?.price).toBe("kr 1.50");
  expect(rows.find((r) => r.name === "Netherlands")).toMatchObject({ price: "€0.28", currency: "EUR", intensity: 254 });
});
