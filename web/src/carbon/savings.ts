// The two writers of the user's savings records, and the page event that follows each.

import { deleteAllCarbonSavings as deleteAllRows, insertCarbonSaving } from "../hosted/carbonSavings";
import { CARBON_SAVED_EVENT, type CarbonSavedDetail } from "../lib/pageEvents";

export interface CarbonSavingRecord {
  source: string;
  co2GramsSaved: number;
  description: string;
  /** kg CO2 per kWh, appended to the description when given. */
  gridIntensity?: number;
  mbFreed?: number;
}

/**
 * Stores one saving for the signed-in user and tells the page about it. Nothing happens when nobody
 * is signed in; a refused insert still sends the event, and thrown errors reach the caller.
 */
export async function recordCarbonSaving(record: CarbonSavingRecord): Promise<void> {
  const now = new Date();
  const description =
    typeof record.gridIntensity === "number"
      ? `${record.description} | gi=${record.gridIntensity.toFixed(3)}`
      : record.description;
  const { skipped } = await insertCarbonSaving({
    date: now.toISOString().slice(0, 10),
    source: record.source,
    co2_grams_saved: record.co2GramsSaved,
    description,
    created_at: now.toISOString(),
  });
  if (skipped) return;
  const detail: CarbonSavedDetail = { co2Grams: record.co2GramsSaved, mbFreed: record.mbFreed, source: record.source };
  window.dispatchEvent(new CustomEvent(CARBON_SAVED_EVENT, { detail }));
}

/** Deletes every saving of the signed-in user, tells the page, and answers how many were deleted. */
export async function deleteAllCarbonSavings(): Promise<number> {
  const count = await deleteAllRows();
  window.dispatchEvent(new CustomEvent(CARBON_SAVED_EVENT));
  return count;
}
