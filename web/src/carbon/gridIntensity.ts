// Grid carbon intensity by country, grams of CO2 per kWh of electricity drawn from the grid.
// Source: Ember Yearly Electricity Data, the release covering 2025.

export interface GridIntensityRow {
  country: string;
  intensity_g_co2_per_kwh: number;
}

export const GRID_INTENSITY_SOURCE_LABEL = "Ember Yearly Electricity Data (release covering 2025)";
export const GRID_INTENSITY_SOURCE_YEAR = 2025;
/** The dataset's web page, opened from the Insights view. */
export const GRID_INTENSITY_DATASET_URL = "https://ember-energy.org/data/yearly-electricity-data/";
/** Stands for every country that is not set or not in the table. */
export const DEFAULT_GRID_INTENSITY = 459;

export const GRID_INTENSITY_TABLE: Readonly<Record<string, GridIntensityRow>> = {
  AE: { country: "United Arab Emirates", intensity_g_co2_per_kwh: 468 },
  AR: { country: "Argentina", intensity_g_co2_per_kwh: 343 },
  AT: { country: "Austria", intensity_g_co2_per_kwh: 117 },
  AU: { country: "Australia", intensity_g_co2_per_kwh: 525 },
  BE: { country: "Belgium", intensity_g_co2_per_kwh: 150 },
  BG: { country: "Bulgaria", intensity_g_co2_per_kwh: 276 },
  BR: { country: "Brazil", intensity_g_co2_per_kwh: 110 },
  CA: { country: "Canada", intensity_g_co2_per_kwh: 191 },
  CH: { country: "Switzerland", intensity_g_co2_per_kwh: 39 },
  CL: { country: "Chile", intensity_g_co2_per_kwh: 289 },
  CN: { country: "China", intensity_g_co2_per_kwh: 526 },
  CO: { country: "Colombia", intensity_g_co2_per_kwh: 187 },
  CY: { country: "Cyprus", intensity_g_co2_per_kwh: 489 },
  CZ: { country: "Czech Republic", intensity_g_co2_per_kwh: 401 },
  DE: { country: "Germany", intensity_g_co2_per_kwh: 330 },
  DK: { country: "Denmark", intensity_g_co2_per_kwh: 114 },
  EE: { country: "Estonia", intensity_g_co2_per_kwh: 319 },
  EG: { country: "Egypt", intensity_g_co2_per_kwh: 563 },
  ES: { country: "Spain", intensity_g_co2_per_kwh: 154 },
  FI: { country: "Finland", intensity_g_co2_per_kwh: 57 },
  FR: { country: "France", intensity_g_co2_per_kwh: 41 },
  GB: { country: "United Kingdom", intensity_g_co2_per_kwh: 217 },
  GR: { country: "Greece", intensity_g_co2_per_kwh: 315 },
  HR: { country: "Croatia", intensity_g_co2_per_kwh: 159 },
  HU: { country: "Hungary", intensity_g_co2_per_kwh: 163 },
  ID: { country: "Indonesia", intensity_g_co2_per_kwh: 680 },
  IE: { country: "Ireland", intensity_g_co2_per_kwh: 256 },
  IL: { country: "Israel", intensity_g_co2_per_kwh: 493 },
  IN: { country: "India", intensity_g_co2_per_kwh: 670 },
  IS: { country: "Iceland", intensity_g_co2_per_kwh: 28 },
  IT: { country: "Italy", intensity_g_co2_per_kwh: 285 },
  JP: { country: "Japan", intensity_g_co2_per_kwh: 477 },
  KR: { country: "South Korea", intensity_g_co2_per_kwh: 417 },
  LT: { country: "Lithuania", intensity_g_co2_per_kwh: 138 },
  LU: { country: "Luxembourg", intensity_g_co2_per_kwh: 123 },
  LV: { country: "Latvia", intensity_g_co2_per_kwh: 139 },
  MA: { country: "Morocco", intensity_g_co2_per_kwh: 602 },
  MT: { country: "Malta", intensity_g_co2_per_kwh: 484 },
  MX: { country: "Mexico", intensity_g_co2_per_kwh: 474 },
  MY: { country: "Malaysia", intensity_g_co2_per_kwh: 602 },
  NG: { country: "Nigeria", intensity_g_co2_per_kwh: 456 },
  NL: { country: "Netherlands", intensity_g_co2_per_kwh: 254 },
  NO: { country: "Norway", intensity_g_co2_per_kwh: 28 },
  NZ: { country: "New Zealand", intensity_g_co2_per_kwh: 93 },
  PE: { country: "Peru", intensity_g_co2_per_kwh: 238 },
  PH: { country: "Philippines", intensity_g_co2_per_kwh: 588 },
  PL: { country: "Poland", intensity_g_co2_per_kwh: 589 },
  PT: { country: "Portugal", intensity_g_co2_per_kwh: 128 },
  RO: { country: "Romania", intensity_g_co2_per_kwh: 260 },
  RS: { country: "Serbia", intensity_g_co2_per_kwh: 696 },
  SA: { country: "Saudi Arabia", intensity_g_co2_per_kwh: 692 },
  SE: { country: "Sweden", intensity_g_co2_per_kwh: 35 },
  SG: { country: "Singapore", intensity_g_co2_per_kwh: 497 },
  SI: { country: "Slovenia", intensity_g_co2_per_kwh: 183 },
  SK: { country: "Slovakia", intensity_g_co2_per_kwh: 95 },
  TH: { country: "Thailand", intensity_g_co2_per_kwh: 546 },
  TR: { country: "Turkey", intensity_g_co2_per_kwh: 475 },
  TW: { country: "Taiwan", intensity_g_co2_per_kwh: 633 },
  UA: { country: "Ukraine", intensity_g_co2_per_kwh: 250 },
  US: { country: "United States", intensity_g_co2_per_kwh: 384 },
  VN: { country: "Vietnam", intensity_g_co2_per_kwh: 461 },
  ZA: { country: "South Africa", intensity_g_co2_per_kwh: 699 },
};
