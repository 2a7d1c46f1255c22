// The user's onboarding answers as stored under "velmo:onboarding_data", keys in this order.

export interface OnboardingData {
  fullName: string;
  firstName: string;
  lastName: string;
  device: { type: string; brand: string; model: string; yearPurchased: string; [k: string]: unknown };
  location: { country: string; [k: string]: unknown };
  energy: { provider: string };
  usage: { dailyHours: string; primaryUse: string; aiUsage: string; [k: string]: unknown };
  estimatedCarbonIntensity: number;
  dailyEnergyKwh: number;
  monthlyEmissionsKg: number;
  annualEmissionsKg: number;
  completedAt: string;
}

/** First and last name joined by one blank, trimmed. */
export function joinName(first: string, last: string): string {
  return `${first} ${last}`.trim();
}

/** Trims and cuts at runs of white space: the first piece, and the rest joined by single blanks. */
export function splitName(full: string): { first: string; last: string } {
  const pieces = full.trim().split(/\s+/).filter(Boolean);
  return { first: pieces[0] ?? "", last: pieces.slice(1).join(" ") };
}
