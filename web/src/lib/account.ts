// The account operations the frame, the sign-in screen, the onboarding and the Profile view need,
// each answering its data with an error object instead of throwing. A thin seam over src/hosted, so
// the screens can be driven with a stand-in in tests.

export interface AccountError {
  message: string;
  code?: string;
  details?: string;
  hint?: string;
}

export interface AccountUser {
  id: string;
  email?: string | null;
  created_at?: string;
  user_metadata?: Record<string, unknown>;
}

export interface ProfileRow {
  id: string;
  email?: string | null;
  first_name?: string | null;
  last_name?: string | null;
  full_name?: string | null;
  country?: string | null;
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
  /** The onboarding's names and country for the signed-in account; skipped when nobody is signed in. */
  syncOnboardingProfile(fields: Omit<ProfileRow, "id" | "email">): Promise<{ skipped: boolean; error: AccountError | null }>;
}

export { account } from "./accountClient";
