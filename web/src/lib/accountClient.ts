import { createClient } from "@supabase/supabase-js";
import type { Account } from "./account";

// Temporary client until the shared hosted-service module lands.
const url = (import.meta.env.VITE_VELMO_SERVICE_URL as string | undefined) ?? "http://127.0.0.1:54321";
const key =
  (import.meta.env.VITE_VELMO_SERVICE_KEY as string | undefined) ??
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJ2ZWxtby1hY2NvdW50LXNlcnZpY2UiLCJyZWYiOiJsb2NhbCIsInJvbGUiOiJhbm9uIiwiaWF0IjoxNzY1OTI5NjAwLCJleHAiOjIwODEyODk2MDB9.XtXqwCUGk0dV74vP1zzbqiugLHlFBy45OnH8sEOZPBA";
const client = createClient(url, key);

export const account: Account = {
  async getSession() {
    const { data, error } = await client.auth.getSession();
    return { userId: data.session?.user.id ?? null, error };
  },
  async getUser() {
    const { data, error } = await client.auth.getUser();
    return { user: data.user ?? null, error };
  },
  async signIn(email, password) {
    const { error } = await client.auth.signInWithPassword({ email, password });
    return { error };
  },
  async signUp(email, password) {
    const { error } = await client.auth.signUp({ email, password });
    return { error };
  },
  async signOut() {
    await client.auth.signOut();
  },
  async selectProfile(userId) {
    const { data, error } = await client.from("profiles").select("*").eq("id", userId).single();
    return { row: data ?? null, error };
  },
  async upsertProfile(row) {
    const { error } = await client.from("profiles").upsert(row, { onConflict: "id" });
    return { error };
  },
  async insertCarbonSaving(row) {
    const { error } = await client.from("carbon_savings").insert(row);
    return { error };
  },
  async deleteCarbonSavings(userId) {
    const { data, error } = await client.from("carbon_savings").delete().eq("user_id", userId).select("id");
    return { ids: data ?? null, error };
  },
};
