// The page's one seam to the hosted account and data service: the operations the frame, the sign-in
// screen, the onboarding, the Profile view and the carbon model need, each answering its data with an
// error object instead of throwing. Screens and tests go through `account`; only this file knows the
// client underneath.

export interface AccountError {
  message: string;
  code?: string;
  details?: string;
  hint?: string;
}

export interface AccountUser {
  id: string;
  email?: string;
  created_at?: string;
  user_metadata?: Record<string, unknown>;
}

export interface ProfileRow {
  id: string;
  email?: string;
  first_name?: string | null;
  last_name?: string | null;
  full_name?: string | null;
  country?: string | null;
}

export interface CarbonSavingRow {
  user_id: string;
  date: string;
  source: string;
  co2_grams_saved: number;
  description: string;
  created_at: string;
}

export interface Account {
  /** The stored session's user id, or null when nobody is signed in. */
  getSession(): Promise<{ userId: string | null; error: AccountError | null }>;
  getUser(): Promise<{ user: AccountUser | null; error: AccountError | null }>;
  signIn(email: string, password: string): Promise<{ error: AccountError | null }>;
  signUp(email: string, password: string): Promise<{ error: AccountError | null }>;
  signOut(): Promise<void>;
  selectProfile(userId: string): Promise<{ row: ProfileRow | null; error: AccountError | null }>;
  upsertProfile(row: ProfileRow): Promise<{ error: AccountError | null }>;
  insertCarbonSaving(row: CarbonSavingRow): Promise<{ error: AccountError | null }>;
  /** Deletes every saving of the user; answers the deleted rows' ids. */
  deleteCarbonSavings(userId: string): Promise<{ ids: unknown[] | null; error: AccountError | null }>;
}

export { account } from "./accountClient";
