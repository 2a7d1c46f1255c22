// The page's carbon model: country and supplier look-ups, the one grid intensity every view uses,
// prices, and the CO2 estimates of deleting files and disabling startup programs.

import { DEFAULT_GRID_INTENSITY, GRID_INTENSITY_SOURCE_YEAR, GRID_INTENSITY_TABLE } from "./gridIntensity";
import { DEFAULT_PRICING_COUNTRY, ELECTRICITY_PRICES, type ElectricityPrice } from "./prices";
import { DEFAULT_TIER, SUPPLIER_CLASSIFICATIONS, SUPPLIER_TIERS, type TierLetter } from "./suppliers";
import { ONBOARDING_DATA_KEY } from "../lib/storageKeys";

export interface CountryIntensity {
  countryCode: string;
  countryName: string;
  intensity_g_co2_per_kwh: number;
  sourceYear: number;
}

let nameToCode: Map<string, string> | undefined;

function countryCodeOf(country: string | null | undefined): string | null {
  const trimmed = (country ?? "").trim();
  if (!trimmed) return null;
  const upper = trimmed.toUpperCase();
  if (Object.prototype.hasOwnProperty.call(GRID_INTENSITY_TABLE, upper)) return upper;
  nameToCode ??= new Map(Object.entries(GRID_INTENSITY_TABLE).map(([code, row]) => [row.country.toLowerCase(), code]));
  return nameToCode.get(trimmed.toLowerCase()) ?? null;
}

/** The country's grid intensity by ISO code or English name, letter case ignored; null when unknown. */
export function lookupCountryIntensity(country: string | null | undefined): CountryIntensity | null {
  const code = countryCodeOf(country);
  if (!code) return null;
  const row = GRID_INTENSITY_TABLE[code];
  if (!Number.isFinite(row.intensity_g_co2_per_kwh)) return null;
  return {
    countryCode: code,
    countryName: row.country,
    intensity_g_co2_per_kwh: row.intensity_g_co2_per_kwh,
    sourceYear: GRID_INTENSITY_SOURCE_YEAR,
  };
}

export interface SupplierClassificationResult {
  tier: TierLetter;
  label: string;
  multiplier: number;
  reasoning: string;
  source: "classified" | "fallback";
}

export const FALLBACK_REASONING = "No specific provider classification, using country average";

/**
 * The supplier's tier. The country must be the table's English name exactly; the supplier is matched
 * exactly first, then ignoring letter case.
 */
export function classifySupplier(
  country: string | null | undefined,
  supplier: string | null | undefined,
): SupplierClassificationResult {
  const c = (country ?? "").trim();
  const s = (supplier ?? "").trim();
  if (c && s && Object.prototype.hasOwnProperty.call(SUPPLIER_CLASSIFICATIONS, c)) {
    const entries = SUPPLIER_CLASSIFICATIONS[c];
    let entry = Object.prototype.hasOwnProperty.call(entries, s) ? entries[s] : undefined;
    if (!entry) {
      const lower = s.toLowerCase();
      const hit = Object.keys(entries).find((name) => name.toLowerCase() === lower);
      entry = hit === undefined ? undefined : entries[hit];
    }
    if (entry) {
      const tier = SUPPLIER_TIERS[entry.tier];
      return {
        tier: entry.tier,
        label: tier.label,
        multiplier: tier.multiplier,
        reasoning: entry.reasoning,
        source: "classified",
      };
    }
  }
  const fallback = SUPPLIER_TIERS[DEFAULT_TIER];
  return {
    tier: DEFAULT_TIER,
    label: fallback.label,
    multiplier: fallback.multiplier,
    reasoning: FALLBACK_REASONING,
    source: "fallback",
  };
}

export type DataQuality = "verified" | "estimated" | "country_average" | "global_default";

export interface GridIntensityResolution {
  country: string | null;
  countryName: string | null;
  provider: string | null;
  tier: TierLetter | null;
  tierLabel: string | null;
  tierMultiplier: number | null;
  tierReasoning: string | null;
  countryIntensityG: number | null;
  countryIntensityYear: number | null;
  gPerKwh: number;
  dataQuality: DataQuality;
}

function nonBlankText(value: unknown): string | null {
  return typeof value === "string" && value.trim() ? value.trim() : null;
}

function readOnboardingAnswers(): { country: string | null; provider: string | null } {
  try {
    const raw = localStorage.getItem(ONBOARDING_DATA_KEY);
    if (!raw) return { country: null, provider: null };
    const data = JSON.parse(raw) as { location?: { country?: unknown }; energy?: { provider?: unknown } } | null;
    return { country: nonBlankText(data?.location?.country), provider: nonBlankText(data?.energy?.provider) };
  } catch {
    return { country: null, provider: null };
  }
}

/** The grid intensity of the user's country and supplier, computed afresh from the onboarding answers. */
export function resolveGridIntensity(): GridIntensityResolution {
  const { country, provider } = readOnboardingAnswers();
  if (!country) {
    return {
      country: null,
      countryName: null,
      provider,
      tier: null,
      tierLabel: null,
      tierMultiplier: null,
      tierReasoning: null,
      countryIntensityG: null,
      countryIntensityYear: null,
      gPerKwh: DEFAULT_GRID_INTENSITY,
      dataQuality: "global_default",
    };
  }
  const found = lookupCountryIntensity(country);
  const countryIntensityG = found ? found.intensity_g_co2_per_kwh : DEFAULT_GRID_INTENSITY;
  const base = {
    country,
    countryName: found ? found.countryName : country,
    provider,
    countryIntensityG,
    countryIntensityYear: found ? GRID_INTENSITY_SOURCE_YEAR : null,
  };
  if (!provider) {
    return {
      ...base,
      tier: null,
      tierLabel: null,
      tierMultiplier: null,
      tierReasoning: null,
      gPerKwh: countryIntensityG,
      dataQuality: "country_average",
    };
  }
  const c = classifySupplier(country, provider);
  return {
    ...base,
    tier: c.tier,
    tierLabel: SUPPLIER_TIERS[c.tier].label,
    tierMultiplier: SUPPLIER_TIERS[c.tier].multiplier,
    tierReasoning: c.reasoning,
    gPerKwh: countryIntensityG * SUPPLIER_TIERS[c.tier].multiplier,
    dataQuality: c.source === "classified" ? "verified" : "estimated",
  };
}

/** The resolved grid intensity in kg CO2 per kWh. */
export function gridKgPerKwh(): number {
  return resolveGridIntensity().gPerKwh / 1000;
}

const STORAGE_KWH_PER_GB_YEAR = 0.6 / 1024;
const DEFAULT_FILE_AGE_YEARS = 3;
const MAX_FILE_AGE_YEARS = 10;
const DELETION_KG_PER_GB = 0.12;
const DEFAULT_KG_PER_KWH = 0.386;
export const STARTUP_DISABLE_CO2_KG = 0.01;

function fileAgeYears(ageYears: number | undefined): number {
  return typeof ageYears === "number" && ageYears > 0 ? Math.min(ageYears, MAX_FILE_AGE_YEARS) : DEFAULT_FILE_AGE_YEARS;
}

/** kWh spent keeping sizeGb of files stored for their age (3 years when unknown, at most 10). */
export function fileStorageKwh(sizeGb: number, ageYears?: number): number {
  if (!(sizeGb > 0)) return 0;
  return STORAGE_KWH_PER_GB_YEAR * sizeGb * fileAgeYears(ageYears);
}

/** kg CO2 saved by deleting sizeGb of files: their storage energy at the grid intensity plus a fixed share per GB. */
export function fileDeletionCo2Kg(sizeGb: number, kgPerKwh?: number, ageYears?: number): number {
  if (!(sizeGb > 0)) return 0;
  const k = typeof kgPerKwh === "number" && kgPerKwh > 0 ? kgPerKwh : DEFAULT_KG_PER_KWH;
  return fileStorageKwh(sizeGb, ageYears) * k + DELETION_KG_PER_GB * sizeGb;
}

function priceRowByCountry(country: string | null | undefined): ElectricityPrice | undefined {
  const trimmed = (country ?? "").trim();
  if (!trimmed) return undefined;
  const upper = trimmed.toUpperCase();
  const lower = trimmed.toLowerCase();
  return (
    ELECTRICITY_PRICES.find((row) => row.countryCode === upper) ??
    ELECTRICITY_PRICES.find((row) => row.countryName.toLowerCase() === lower)
  );
}

/** The price row of a country by code or name; the Netherlands row for anything else. */
export function getCountryPricing(country: string | null | undefined): ElectricityPrice {
  return (
    priceRowByCountry(country) ?? ELECTRICITY_PRICES.find((row) => row.countryCode === DEFAULT_PRICING_COUNTRY)!
  );
}

/** kg CO2 per kWh of a country by code or name; 0.459 when unknown. */
export function countryGridKgPerKwh(country: string | null | undefined): number {
  const found = lookupCountryIntensity(country);
  return (found ? found.intensity_g_co2_per_kwh : DEFAULT_GRID_INTENSITY) / 1000;
}

/** The amount in the row's currency, without digit grouping: "€0.28", "¥31". */
export function formatMoney(amount: number, row: ElectricityPrice): string {
  return row.currencySymbol + amount.toFixed(row.currency === "JPY" ? 0 : 2);
}
