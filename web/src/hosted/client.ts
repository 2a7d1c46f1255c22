// The page's one client of the hosted account and data service. Its two settings are fixed at
// build time (VITE_VELMO_SERVICE_URL, VITE_VELMO_SERVICE_KEY) and default to the local account
// service. The client keeps the library's defaults: the session lives in local storage under the
// library's own key, its access token is renewed automatically, and sign-out removes it.
// Every operation of this folder answers the library's { data, error } and never retries.

import { createClient, type PostgrestError, type SupabaseClient } from "@supabase/supabase-js";

/** Address of the local account service (velmo-account-service's default port). */
export const LOCAL_SERVICE_URL = "http://127.0.0.1:54321";

/** The local account service's development public key; a public value, like every client key. */
export const LOCAL_SERVICE_KEY =
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9." +
  "eyJpc3MiOiJ2ZWxtby1hY2NvdW50LXNlcnZpY2UiLCJyZWYiOiJsb2NhbCIsInJvbGUiOiJhbm9uIiwiaWF0IjoxNzY1OTI5NjAwLCJleHAiOjIwODEyODk2MDB9." +
  "XtXqwCUGk0dV74vP1zzbqiugLHlFBy45OnH8sEOZPBA";

export const SERVICE_URL: string = import.meta.env.VITE_VELMO_SERVICE_URL || LOCAL_SERVICE_URL;
export const SERVICE_KEY: string = import.meta.env.VITE_VELMO_SERVICE_KEY || LOCAL_SERVICE_KEY;

let client: SupabaseClient | null = null;

/**
 * The client, created on first use and then shared by every view. (Created lazily so that merely
 * importing a view in a unit test does not open a client.)
 */
export function hosted(): SupabaseClient {
  if (!client) client = createClient(SERVICE_URL, SERVICE_KEY);
  return client;
}

/** Answer of a writer that needs a signed-in account: skipped (nobody signed in) or the service's error. */
export interface HostedWrite {
  skipped: boolean;
  error: PostgrestError | null;
}
