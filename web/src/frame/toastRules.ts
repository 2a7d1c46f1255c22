// What the carbon-saved toast shows for a saving, and which tones its chime plays.

import type { CarbonSavedDetail } from "../lib/pageEvents";

export interface ToastValues {
  co2Grams: number;
  mbFreed?: number;
}

/** The toast's values for an event detail, or null when the event shows nothing. */
export function toastValuesFrom(detail: unknown): ToastValues | null {
  if (detail === null || typeof detail !== "object") return null;
  const d = detail as CarbonSavedDetail;
  const grams =
    typeof d.co2Grams === "number" ? d.co2Grams : typeof d.co2Kg === "number" ? d.co2Kg * 1000 : 0;
  if (!(grams > 0)) return null;
  return typeof d.mbFreed === "number" ? { co2Grams: grams, mbFreed: d.mbFreed } : { co2Grams: grams };
}

export function toastEmoji(grams: number): string {
  if (grams >= 500) return "🌳";
  if (grams >= 100) return "🌿";
  if (grams >= 10) return "🍃";
  return "✨";
}

export function toastAmount(grams: number): string {
  return grams >= 1000 ? `${(grams / 1000).toFixed(1)} kg CO₂` : `${Math.round(grams)} g CO₂`;
}

export function toastEquivalence(grams: number): string {
  if (grams >= 500) return `That's like not driving a car for ${Math.round(grams / 180)} km`;
  if (grams >= 50) return `Equivalent to ${Math.round(grams / 21)} minutes of video streaming`;
  return "Every gram counts toward a cleaner digital footprint";
}

export function toastFreedLine(mbFreed: number | undefined): string | null {
  return typeof mbFreed === "number" && mbFreed >= 1 ? `💾 ${Math.round(mbFreed)} MB freed` : null;
}

export function chimeFrequencies(grams: number): number[] {
  return grams >= 100 ? [523, 659, 784, 1047] : [523, 659, 784];
}
