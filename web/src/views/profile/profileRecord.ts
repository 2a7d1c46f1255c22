// The pure parts of the Profile view: the stored record laid over empty defaults, the names to show,
// and the detail text of a refused upsert.

import { splitName, type OnboardingData } from "../../lib/onboardingData";
import type { AccountError, ProfileRow } from "../../lib/account";

export function emptyRecord(): OnboardingData {
  return {
    fullName: "",
    firstName: "",
    lastName: "",
    device: { type: "", brand: "", model: "", yearPurchased: "" },
    location: { country: "" },
    energy: { provider: "" },
    usage: { dailyHours: "", primaryUse: "", aiUsage: "" },
    estimatedCarbonIntensity: 0,
    dailyEnergyKwh: 0,
    monthlyEmissionsKg: 0,
    annualEmissionsKg: 0,
    completedAt: "",
  };
}

const textOr = (v: unknown) => (typeof v === "string" ? v : "");
const objectOr = (v: unknown) => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** A stored record laid over the all-empty form record. */
export function normaliseRecord(stored: unknown): OnboardingData {
  const s = objectOr(stored);
  const base = emptyRecord();
  return {
    fullName: textOr(s.fullName),
    firstName: textOr(s.firstName),
    lastName: textOr(s.lastName),
    device: { ...base.device, ...objectOr(s.device) },
    location: { ...base.location, ...objectOr(s.location) },
    energy: { provider: textOr(objectOr(s.energy).provider) },
    usage: { ...base.usage, ...objectOr(s.usage) },
    estimatedCarbonIntensity: s.estimatedCarbonIntensity as number,
    dailyEnergyKwh: s.dailyEnergyKwh as number,
    monthlyEmissionsKg: s.monthlyEmissionsKg as number,
    annualEmissionsKg: s.annualEmissionsKg as number,
    completedAt: textOr(s.completedAt),
  };
}

/** The names to show: the profile row's, else its full name split, else the local record's. */
export function pickNames(row: ProfileRow | null, record: OnboardingData | null): { first: string; last: string } {
  if (row) {
    const first = row.first_name ?? "";
    const last = row.last_name ?? "";
    if (first || last) return { first, last };
    if (row.full_name) {
      const split = splitName(row.full_name);
      if (split.first || split.last) return split;
    }
  }
  if (record) {
    if (record.firstName || record.lastName) return { first: record.firstName, last: record.lastName };
    if (record.fullName) return splitName(record.fullName);
  }
  return { first: "", last: "" };
}

/** The detail of a refused upsert: code, message, details and hint, the empty ones left out. */
export function errorDetail(error: AccountError): string {
  return [error.code, error.message, error.details, error.hint].filter((p) => p).join(" | ");
}

