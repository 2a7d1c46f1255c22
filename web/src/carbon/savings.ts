// The two writers of the user's savings records in the hosted service.

import { account } from "../lib/account";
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
  const { user } = await account.getUser();
  if (!user) return;
  const now = new Date();
  const description =
    typeof record.gridIntensity === "number"
      ? `${record.description} | gi=${record.gridIntensity.toFixed(3)}`
      : record.description;
  await account.insertCarbonSaving({
    user_id: user.id,
    date: now.toISOString().slice(0, 10),
    source: record.source,
    co2_grams_saved: record.co2GramsSaved,
    description,
    created_at: now.toISOString(),
  });
  const detail: CarbonSavedDetail = { co2Grams: record.co2GramsSaved, mbFreed: record.mbFreed, source: record.source };
  window.dispatchEvent(new CustomEvent(CARBON_SAVED_EVENT, { detail }));
}

/** Deletes every saving of the signed-in user and answers how many were deleted. */
export async function deleteAllCarbonSavings(): Promise<number> {
  const { user } = await account.getUser();
  if (!user) throw new Error("Not authenticated");
  const { ids, error } = await account.deleteCarbonSavings(user.id);
  if (error) throw error;
  const count = Array.isArray(ids) ? ids.length : 0;
  window.dispatchEvent(new CustomEvent(CARBON_SAVED_EVENT));
  return count;
}
