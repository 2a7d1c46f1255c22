// Table `carbon_savings`: one row per saving action, owned by `user_id`.

import type { PostgrestError } from "@supabase/supabase-js";
import { getUser } from "./auth";
import { hosted, type HostedWrite } from "./client";
import { SAVINGS_SINCE_DATE } from "./dates";

/** "clean", "process" or "startup"; older rows may also hold "file_cleanup" or "app_uninstall". */
export type SavingSource = "clean" | "process" | "startup" | "file_cleanup" | "app_uninstall";

export interface CarbonSavingRow {
  id: number;
  user_id: string;
  date: string; // YYYY-MM-DD, UTC
  source: SavingSource | string | null;
  co2_grams_saved: number | null;
  description: string | null;
  created_at: string | null; // ISO 8601 UTC with milliseconds
}

/** What a writer gives; the owner is the signed-in account and the id is assigned by the service. */
export type CarbonSavingInsert = Omit<CarbonSavingRow, "id" | "user_id">;

export type MonthSaving = Pick<CarbonSavingRow, "date" | "co2_grams_saved" | "source" | "created_at">;
export type DatedSaving = Pick<CarbonSavingRow, "date" | "co2_grams_saved" | "source">;

interface Rows<T> {
  data: T[] | null;
  error: PostgrestError | null;
}

/**
 * Inserts one saving for the signed-in account; with nobody signed in, skips without a word.
 * The service's error is answered, not thrown; exceptions of the calls reach the caller.
 */
export async function insertCarbonSaving(row: CarbonSavingInsert): Promise<HostedWrite> {
  const { data } = await getUser();
  const user = data.user;
  if (!user) return { skipped: true, error: null };
  const { error } = await hosted().from("carbon_savings").insert({ user_id: user.id, ...row });
  return { skipped: false, error };
}

/**
 * Deletes every saving of the signed-in account and answers how many were deleted. Throws
 * "Not authenticated" when nobody is signed in, and the service's error unchanged.
 */
export async function deleteAllCarbonSavings(): Promise<number> {
  const { data: auth } = await getUser();
  const user = auth.user;
  if (!user) throw new Error("Not authenticated");
  const { data, error } = await hosted().from("carbon_savings").delete().eq("user_id", user.id).select("id");
  if (error) throw error;
  return Array.isArray(data) ? data.length : 0;
}

/** The account's savings written on or after `sinceIso` (a UTC time stamp), oldest first. */
export async function fetchSavingsCreatedSince(userId: string, sinceIso: string): Promise<Rows<MonthSaving>> {
  const { data, error } = await hosted()
    .from("carbon_savings")
    .select("date, co2_grams_saved, source, created_at")
    .eq("user_id", userId)
    .gte("created_at", sinceIso)
    .order("created_at", { ascending: true });
  return { data: (data as MonthSaving[] | null) ?? null, error };
}

/** The account's savings dated on or after `sinceDate` (default "2025-01-01"), by date. */
export async function fetchSavingsDatedSince(
  userId: string,
  sinceDate: string = SAVINGS_SINCE_DATE,
): Promise<Rows<DatedSaving>> {
  const { data, error } = await hosted()
    .from("carbon_savings")
    .select("date, co2_grams_saved, source")
    .eq("user_id", userId)
    .gte("date", sinceDate)
    .order("date", { ascending: true });
  return { data: (data as DatedSaving[] | null) ?? null, error };
}
