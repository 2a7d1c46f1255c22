// Table `profiles`: one row per account, keyed by the account's id.

import type { PostgrestError } from "@supabase/supabase-js";
import { getUser } from "./auth";
import { hosted, type HostedWrite } from "./client";

export interface ProfileRow {
  id: string;
  email?: string | null;
  first_name: string | null;
  last_name: string | null;
  full_name: string | null;
  country: string | null;
}

/** The names and country the onboarding sends (no e-mail). */
export type OnboardingProfile = Pick<ProfileRow, "first_name" | "last_name" | "full_name" | "country">;

interface Single<T> {
  data: T | null;
  error: PostgrestError | null;
}

/** The service's answer to a single-row select that found no row (or, on no key, several). */
export const NO_ROW_CODE = "PGRST116";

/**
 * A single-row select's answer as its callers read it: the service's "no row" answer is an account
 * without a row (null data, no error), never a failed query; any other error stays.
 */
export function singleRow<T>(data: unknown, error: PostgrestError | null): Single<T> {
  if (error && error.code === NO_ROW_CODE) return { data: null, error: null };
  return { data: (data as T | null) ?? null, error };
}

/** The account's whole row (Profile view); null data without an error when it has none. */
export async function fetchProfile(userId: string): Promise<Single<ProfileRow>> {
  const { data, error } = await hosted().from("profiles").select("*").eq("id", userId).single();
  return singleRow<ProfileRow>(data, error);
}

/** `first_name` and `full_name` of the account's row (Dashboard greeting). */
export async function fetchProfileNames(
  userId: string,
): Promise<Single<Pick<ProfileRow, "first_name" | "full_name">>> {
  const { data, error } = await hosted().from("profiles").select("first_name, full_name").eq("id", userId).single();
  return singleRow(data, error);
}

/** `full_name` of the account's row (Settings contact form). */
export async function fetchProfileFullName(userId: string): Promise<Single<Pick<ProfileRow, "full_name">>> {
  const { data, error } = await hosted().from("profiles").select("full_name").eq("id", userId).single();
  return singleRow(data, error);
}

/**
 * Writes the Profile view's row: inserts it or updates the given columns of the existing row
 * (conflict target "id"). The error carries `code`, `message`, `details` and `hint`.
 */
export async function upsertProfile(row: ProfileRow): Promise<{ error: PostgrestError | null }> {
  const { error } = await hosted().from("profiles").upsert(row, { onConflict: "id" });
  return { error };
}

/**
 * The onboarding's profile sync: with a signed-in account, upserts its names and country on the
 * primary key; with nobody signed in, skips without a word. Exceptions reach the caller.
 */
export async function syncOnboardingProfile(fields: OnboardingProfile): Promise<HostedWrite> {
  const { data } = await getUser();
  const user = data.user;
  if (!user) return { skipped: true, error: null };
  const { error } = await hosted().from("profiles").upsert({ id: user.id, ...fields });
  return { skipped: false, error };
}
