// Household electricity prices per kWh in the local currency, for the cost figures of the views.

import { DEFAULT_GRID_INTENSITY, GRID_INTENSITY_TABLE } from "./gridIntensity";

export interface ElectricityPrice {
  countryCode: string;
  countryName: string;
  pricePerKwh: number;
  currency: string;
  /** Written directly before the amount; some end in a blank. */
  currencySymbol: string;
  gridIntensityKgCo2PerKwh: number;
}

export const DEFAULT_PRICING_COUNTRY = "NL";

const PRICE_ROWS: [string, string, number, string, string][] = [
  ["NL", "Netherlands", 0.28, "EUR", "€"],
  ["DE", "Germany", 0.4, "EUR", "€"],
  ["BE", "Belgium", 0.35, "EUR", "€"],
  ["FR", "France", 0.25, "EUR", "€"],
  ["ES", "Spain", 0.22, "EUR", "€"],
  ["IT", "Italy", 0.31, "EUR", "€"],
  ["GB", "United Kingdom", 0.3, "GBP", "£"],
  ["IE", "Ireland", 0.38, "EUR", "€"],
  ["PT", "Portugal", 0.23, "EUR", "€"],
  ["AT", "Austria", 0.32, "EUR", "€"],
  ["CH", "Switzerland", 0.27, "CHF", "CHF "],
  ["DK", "Denmark", 0.45, "DKK", "kr "],
  ["SE", "Sweden", 1.5, "SEK", "kr "],
  ["NO", "Norway", 1.2, "NOK", "kr "],
  ["FI", "Finland", 0.15, "EUR", "€"],
  ["PL", "Poland", 0.75, "PLN", "zł "],
  ["US", "United States", 0.16, "USD", "$"],
  ["CA", "Canada", 0.14, "CAD", "C$"],
  ["AU", "Australia", 0.33, "AUD", "A$"],
  ["NZ", "New Zealand", 0.3, "NZD", "NZ$"],
  ["JP", "Japan", 31, "JPY", "¥"],
];

export const ELECTRICITY_PRICES: readonly ElectricityPrice[] = PRICE_ROWS.map(
  ([countryCode, countryName, pricePerKwh, currency, currencySymbol]) => ({
    countryCode,
    countryName,
    pricePerKwh,
    currency,
    currencySymbol,
    gridIntensityKgCo2PerKwh:
      (GRID_INTENSITY_TABLE[countryCode]?.intensity_g_co2_per_kwh ?? DEFAULT_GRID_INTENSITY) / 1000,
  }),
);
