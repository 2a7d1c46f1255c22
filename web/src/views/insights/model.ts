// What the Insights view computes: the lines of the user's carbon factor, the tier rows and the
// country table. Everything else in the view is fixed text.

import type { GridIntensityResolution } from "../../carbon/model";
import { formatMoney } from "../../carbon/model";
import { GRID_INTENSITY_SOURCE_YEAR } from "../../carbon/gridIntensity";
import { ELECTRICITY_PRICES, type ElectricityPrice } from "../../carbon/prices";
import { DEFAULT_TIER, SUPPLIER_TIERS, type TierLetter } from "../../carbon/suppliers";

export const TIER_COLOURS: Readonly<Record<TierLetter, string>> = {
  A: "#1ECB77",
  B: "#7CDEA3",
  C: "#facc15",
  D: "#fdba74",
  E: "rgba(255,255,255,0.35)",
  F: "#fca5a5",
};

export const TIER_LETTERS: readonly TierLetter[] = ["A", "B", "C", "D", "E", "F"];

/** "15% of grid average" for tier A, and so on. */
export function tierShareText(letter: TierLetter): string {
  return `${Math.round(SUPPLIER_TIERS[letter].multiplier * 100)}% of grid average`;
}

export type CarbonFactorLines =
  | { kind: "unset" }
  | { kind: "set"; country: string; provider: string; effective: string };

/** The three lines of the card "Your current carbon factor", or the request to set a country. */
export function carbonFactorLines(r: GridIntensityResolution): CarbonFactorLines {
  if (r.dataQuality === "global_default") return { kind: "unset" };
  const name = r.countryName ?? r.country ?? "";
  const year = r.countryIntensityYear ?? GRID_INTENSITY_SOURCE_YEAR;
  const country = `Country: ${name} (${Math.round(r.countryIntensityG ?? 0)} g CO2/kWh from Ember ${year})`;
  let provider = "Provider: not set";
  if (r.provider) {
    const tier = r.tier ?? DEFAULT_TIER;
    const label = r.tierLabel ?? SUPPLIER_TIERS[DEFAULT_TIER].label;
    provider = `Provider: ${r.provider} (Tier ${tier}: ${label})`;
  }
  return { kind: "set", country, provider, effective: `Your effective intensity: ${Math.round(r.gPerKwh)} g CO2/kWh` };
}

export interface CountryRow {
  name: string;
  price: string;
  currency: string;
  intensity: number;
}

/** The country table: every price row by country name (locale order), price formatted, grid in g. */
export function countryRows(prices: readonly ElectricityPrice[] = ELECTRICITY_PRICES): CountryRow[] {
  return [...prices]
    .sort((a, b) => a.countryName.localeCompare(b.countryName))
    .map((p) => ({
      name: p.countryName,
      price: formatMoney(p.pricePerKwh, p),
      currency: p.currency,
      intensity: Math.round(p.gridIntensityKgCo2PerKwh * 1000),
    }));
}
