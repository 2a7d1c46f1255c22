// What the onboarding and the Profile view ask, and their first rough estimate of the laptop's
// emissions. The carbon model that the rest of the page sums with lives in carbon/model.ts.

import { classifySupplier } from "../carbon/model";
import { SUPPLIER_CLASSIFICATIONS, SUPPLIER_TIERS } from "../carbon/suppliers";

export const DEVICE_TYPE = "Laptop";

export const BRANDS = [
  "Dell", "HP", "Lenovo", "Apple", "Asus", "Acer", "Microsoft",
  "Samsung", "MSI", "Razer", "Toshiba", "Huawei", "LG", "Google",
] as const;

export const MODELS_BY_BRAND: Readonly<Record<string, readonly string[]>> = {
  Dell: ["XPS 13", "XPS 15", "XPS 17", "Latitude 14", "Latitude 15", "Inspiron 14", "Inspiron 15", "Inspiron 16", "Precision 5570"],
  HP: ["ProBook 450", "ProBook 650", "EliteBook 840", "EliteBook 860", "Spectre x360", "Pavilion 15", "Envy 16", "ZBook Fury"],
  Lenovo: ["ThinkPad T14", "ThinkPad T16", "ThinkPad X1 Carbon", "ThinkPad X1 Yoga", "IdeaPad 5", "Yoga Slim 7", "Legion 5"],
  Apple: ["MacBook Air M1", "MacBook Air M2", "MacBook Air M3", "MacBook Pro 14", "MacBook Pro 16", "iMac 24"],
  Asus: ["ZenBook 14", "ZenBook 15", "VivoBook 15", "ROG Zephyrus", "ROG Strix", "ProArt StudioBook"],
  Acer: ["Swift 3", "Swift 5", "Aspire 5", "Aspire 7", "Predator Helios", "Nitro 5"],
  Microsoft: ["Surface Pro 9", "Surface Pro 10", "Surface Laptop 5", "Surface Laptop 6", "Surface Book 3"],
};

export function modelsOf(brand: string): readonly string[] {
  return Object.prototype.hasOwnProperty.call(MODELS_BY_BRAND, brand) ? MODELS_BY_BRAND[brand] : [];
}

export const YEARS = ["2026", "2025", "2024", "2023", "2022", "2021", "2020", "2019", "2018"] as const;

export const HOUR_BANDS: Readonly<Record<string, number>> = {
  "1-2": 1.5,
  "3-4": 3.5,
  "5-8": 6.5,
  "8-12": 10,
  "12+": 14,
};
export const DAILY_HOURS = Object.keys(HOUR_BANDS);

export const PRIMARY_USES = ["Work", "Personal", "Gaming", "Development", "Creative/Design", "Mixed"] as const;
export const AI_USAGE = ["None", "Occasional", "Regular", "Heavy"] as const;

/** The onboarding's countries with the ISO 3166-1 alpha-2 code sent to the profile table. */
export const COUNTRY_CODES: Readonly<Record<string, string>> = {
  Australia: "AU",
  Austria: "AT",
  Belgium: "BE",
  Bulgaria: "BG",
  Canada: "CA",
  Croatia: "HR",
  Cyprus: "CY",
  "Czech Republic": "CZ",
  Denmark: "DK",
  Estonia: "EE",
  Finland: "FI",
  France: "FR",
  Germany: "DE",
  Greece: "GR",
  Hungary: "HU",
  Ireland: "IE",
  Italy: "IT",
  Japan: "JP",
  Latvia: "LV",
  Lithuania: "LT",
  Luxembourg: "LU",
  Malta: "MT",
  Netherlands: "NL",
  "New Zealand": "NZ",
  Norway: "NO",
  Poland: "PL",
  Portugal: "PT",
  Romania: "RO",
  Slovakia: "SK",
  Slovenia: "SI",
  Spain: "ES",
  Sweden: "SE",
  Switzerland: "CH",
  "United Kingdom": "GB",
  "United States": "US",
};

const compare = new Intl.Collator(undefined).compare;

export const COUNTRIES: readonly string[] = Object.keys(COUNTRY_CODES).sort(compare);

/** The code sent to the profile table: the ISO code, else the name as given. */
export function countryCodeFor(country: string): string {
  return Object.prototype.hasOwnProperty.call(COUNTRY_CODES, country) ? COUNTRY_CODES[country] : country;
}

/** The suppliers listed for a country, sorted; none without a country. */
export function providersOf(country: string): string[] {
  if (!country || !Object.prototype.hasOwnProperty.call(SUPPLIER_CLASSIFICATIONS, country)) return [];
  return Object.keys(SUPPLIER_CLASSIFICATIONS[country]).sort(compare);
}

export type EnergyType = "Green/Renewable" | "Mixed" | "Fossil" | "Unknown";

// Label colours are light shades of each hue, so the label stands out 4.5:1 on its tint wherever the
// page gradient lies behind it.
export const ENERGY_TYPE_STYLES: Readonly<
  Record<EnergyType, { label: string; color: string; background: string; border: string }>
> = {
  "Green/Renewable": {
    label: "Green energy mix",
    color: "#E3FCEF",
    background: "rgba(46,232,138,0.15)",
    border: "rgba(46,232,138,0.35)",
  },
  Mixed: {
    label: "Mixed energy mix",
    color: "#FEF6C6",
    background: "rgba(250,204,21,0.15)",
    border: "rgba(250,204,21,0.4)",
  },
  Fossil: {
    label: "Fossil energy mix",
    color: "#FEE9D3",
    background: "rgba(249,115,22,0.18)",
    border: "rgba(249,115,22,0.4)",
  },
  Unknown: {
    label: "Unknown energy mix",
    color: "rgba(255,255,255,0.9)",
    background: "rgba(255,255,255,0.06)",
    border: "rgba(255,255,255,0.15)",
  },
};

// Names that the supplier table does not classify, matched exactly.
const GREEN_PROVIDERS = new Set([
  "Greenchoice", "Vandebron", "Pure Energie", "Naturstrom", "Greenpeace Energy", "LichtBlick", "NextEra Energy",
  "Planete Oui", "Holaluz", "Factor Energia", "Verbund", "Salzburg AG", "Kelag", "GodEl", "Vindstod", "Orsted",
  "SSE Airtricity", "HEP", "Latvenergo", "Octopus Energy", "Romande Energie", "Fjordkraft", "Tibber",
  "Fortum Norway", "Hafslund", "Powershop", "Meridian Energy", "Contact Energy", "Mercury Energy", "Hydro-Québec",
  "BC Hydro", "Looop",
]);
const MIXED_PROVIDERS = new Set([
  "Vattenfall", "Eneco", "E.ON", "EDF", "Engie", "TotalEnergies", "Duke Energy", "Exelon", "Dominion Energy", "AES",
  "Pacific Gas & Electric", "Iberdrola", "Endesa", "Naturgy", "EnBW", "Engie Electrabel", "Luminus", "Eneco Belgium",
  "Mega", "Bolt", "Octa+", "Wien Energie", "EVN", "Energie Steiermark", "Enel", "A2A", "Edison", "Hera", "Iren",
  "Sorgenia", "EDP", "Endesa Portugal", "Iberdrola Portugal", "GoldEnergy", "E.ON Sweden", "Fortum", "Bixia", "EWII",
  "Norlys", "OK", "Helen", "Vattenfall Finland", "Lumme Energia", "ESB", "Bord Gais", "Energia", "Panda Power", "PGE",
  "Tauron", "Enea", "Energa", "innogy Polska", "CEZ", "E.ON Czech", "Prazska Energetika", "innogy CZ", "DEI/PPC",
  "Protergia", "Heron", "Elpedison", "MVM", "E.ON Hungary", "Electrica", "E.ON Romania", "Enel Romania", "NEK",
  "CEZ Bulgaria", "EVN Bulgaria", "SSE", "VSE", "ZSE", "GEN-I", "Ignitis", "Enovos", "Creos", "British Gas",
  "EDF Energy UK", "E.ON Next", "ScottishPower", "OVO Energy", "Axpo", "BKW", "CKW", "Origin Energy", "AGL",
  "EnergyAustralia", "Red Energy", "Genesis Energy", "Ontario Power Generation", "Enmax", "TEPCO", "Kansai Electric",
  "Chubu Electric",
]);
const FOSSIL_PROVIDERS = new Set([
  "Essent", "RWE", "Repsol", "Southern Company", "Eni", "Budget Energie", "Galp", "Petrol", "Eesti Energia", "EAC",
  "Enemalta",
]);

export const PROVIDER_SET_SIZES = { green: GREEN_PROVIDERS.size, mixed: MIXED_PROVIDERS.size, fossil: FOSSIL_PROVIDERS.size };

const TIER_ENERGY_TYPE: Readonly<Record<string, EnergyType>> = {
  A: "Green/Renewable",
  B: "Green/Renewable",
  C: "Mixed",
  D: "Mixed",
  E: "Fossil",
  F: "Fossil",
};

export function classifyEnergyType(provider: string, country: string): EnergyType {
  const name = (provider ?? "").trim();
  if (!name) return "Unknown";
  if (country) {
    const c = classifySupplier(country, name);
    if (c.source === "classified") return TIER_ENERGY_TYPE[c.tier];
  }
  if (GREEN_PROVIDERS.has(name)) return "Green/Renewable";
  if (MIXED_PROVIDERS.has(name)) return "Mixed";
  if (FOSSIL_PROVIDERS.has(name)) return "Fossil";
  return "Unknown";
}

const ESTIMATE_INTENSITY: Readonly<Record<string, number>> = {
  Netherlands: 386,
  Germany: 385,
  France: 56,
  Spain: 187,
  "United States": 390,
};
const ESTIMATE_DEFAULT_INTENSITY = 442;
const ENERGY_TYPE_FACTOR: Readonly<Record<EnergyType, number>> = {
  "Green/Renewable": 0.1,
  Mixed: 0.6,
  Fossil: 1,
  Unknown: 1,
};

/** Whole number, halves up; the product is first taken to 12 significant digits so 390 x 0.15 counts as 58.5. */
function roundHalfUp(x: number): number {
  return Math.floor(Number(x.toPrecision(12)) + 0.5);
}

/** The onboarding's estimated grid intensity, whole g CO2 per kWh. */
export function estimateIntensity(country: string, provider: string): number {
  const base = Object.prototype.hasOwnProperty.call(ESTIMATE_INTENSITY, country)
    ? ESTIMATE_INTENSITY[country]
    : ESTIMATE_DEFAULT_INTENSITY;
  if (country && provider) {
    const c = classifySupplier(country, provider);
    if (c.source === "classified") return roundHalfUp(base * SUPPLIER_TIERS[c.tier].multiplier);
  }
  return roundHalfUp(base * ENERGY_TYPE_FACTOR[classifyEnergyType(provider, country)]);
}

export interface UsageEstimate {
  dailyEnergyKwh: number;
  dailyCO2Kg: number;
  monthlyKg: number;
  annualKg: number;
}

const DEVICE_WATTS = 50;
export const CAR_KG_PER_KM = 0.21;

export function estimateUsage(dailyHours: string, intensity: number): UsageEstimate {
  const hours = Object.prototype.hasOwnProperty.call(HOUR_BANDS, dailyHours) ? HOUR_BANDS[dailyHours] : 0;
  const dailyEnergyKwh = (DEVICE_WATTS * hours) / 1000;
  const dailyCO2Kg = (dailyEnergyKwh * intensity) / 1000;
  const monthlyKg = dailyCO2Kg * 30;
  return { dailyEnergyKwh, dailyCO2Kg, monthlyKg, annualKg: monthlyKg * 12 };
}

/** Kilometres by car that emit the annual figure, whole. */
export function carKmEquivalent(annualKg: number): number {
  return Math.round(annualKg / CAR_KG_PER_KM);
}
