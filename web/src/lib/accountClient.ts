// `account` over the shared hosted-service module.

import { getSession, getUser, signInWithPassword, signOut, signUp } from "../hosted/auth";
import { fetchProfile, syncOnboardingProfile, upsertProfile } from "../hosted/profiles";
import type { Account } from "./account";

export const account: Account = {
  async getSession() {
    const { data, error } = await getSession();
    return { userId: data.session?.user.id ?? null, error };
  },
  async getUser() {
    const { data, error } = await getUser();
    return { user: data.user ?? null, error };
  },
  async signIn(email, password) {
    const { error } = await signInWithPassword(email, password);
    return { error };
  },
  async signUp(email, password) {
    const { error } = await signUp(email, password);
    return { error };
  },
  async signOut() {
    await signOut();
  },
  async selectProfile(userId) {
    const { data, error } = await fetchProfile(userId);
    return { row: data, error };
  },
  async upsertProfile(row) {
    return upsertProfile({
      id: row.id,
      email: row.email ?? null,
      first_name: row.first_name ?? null,
      last_name: row.last_name ?? null,
      full_name: row.full_name ?? null,
      country: row.country ?? null,
    });
  },
  async syncOnboardingProfile(fields) {
    return syncOnboardingProfile({
      first_name: fields.first_name ?? null,
      last_name: fields.last_name ?? null,
      full_name: fields.full_name ?? null,
      country: fields.country ?? null,
    });
  },
};
