// Table `daily_system_stats`: one row per account, day and device, upserted by the Activity view.

import type { PostgrestError } from "@supabase/supabase-js";
import { sessionUserId } from "./auth";
import { hosted, type HostedWrite } from "./client";

/** The unique key the writer upserts on. */
export const DAILY_STATS_CONFLICT = "user_id,date,device_name";

export interface DailySystemStatsRow<App = unknown> {
  user_id: string;
  date: string; // YYYY-MM-DD
  device_name: string;
  uptime_hours: number | null;
  total_memory_gb: number | null;
  used_memory_gb: number | null;
  top_apps: App[] | null;
  top_background: App[] | null;
  total_co2_grams: number | null;
  fast_startup_detected: boolean | null;
  sleep_energy_wh: number | null;
  snapshot_time: string | null;
}

export type DailyCo2 = Pick<DailySystemStatsRow, "date" | "total_co2_grams">;

interface Rows<T> {
  data: T[] | null;
  error: PostgrestError | null;
}

/**
 * Upserts the day's row for the account of the stored session (the same account, day and device
 * replace the earlier values); with no session, skips without a word.
 */
export async function upsertDailyStats<App>(row: Omit<DailySystemStatsRow<App>, "user_id">): Promise<HostedWrite> {
  const userId = await sessionUserId();
  if (!userId) return { skipped: true, error: null };
  const { error } = await hosted()
    .from("daily_system_stats")
    .upsert({ ...row, user_id: userId }, { onConflict: DAILY_STATS_CONFLICT });
  return { skipped: false, error };
}

/** Every column of the account's rows dated on or after `sinceDate`, by date (Activity view). */
export async function fetchDailyStatsSince<App = unknown>(
  userId: string,
  sinceDate: string,
): Promise<Rows<DailySystemStatsRow<App>>> {
  const { data, error } = await hosted()
    .from("daily_system_stats")
    .select("*")
    .eq("user_id", userId)
    .gte("date", sinceDate)
    .order("date", { ascending: true });
  return { data: (data as DailySystemStatsRow<App>[] | null) ?? null, error };
}

/** `date` and `total_co2_grams` of the account's rows dated on or after `sinceDate` (Dashboard). */
export async function fetchDailyCo2Since(userId: string, sinceDate: string): Promise<Rows<DailyCo2>> {
  const { data, error } = await hosted()
    .from("daily_system_stats")
    .select("date, total_co2_grams")
    .eq("user_id", userId)
    .gte("date", sinceDate)
    .order("date", { ascending: true });
  return { data: (data as DailyCo2[] | null) ?? null, error };
}
