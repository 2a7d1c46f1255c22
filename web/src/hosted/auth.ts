// The five account operations the page uses. Each answers the library's { data, error }.

import { hosted } from "./client";

/** The one error message the sign-in screen recognises: wrong password or unknown e-mail. */
export const INVALID_LOGIN_CREDENTIALS = "Invalid login credentials";

/** Password sign-in; on success the client stores the session. */
export function signInWithPassword(email: string, password: string) {
  return hosted().auth.signInWithPassword({ email, password });
}

/** Creates an account; `data.session` is null when the service wants the address confirmed first. */
export function signUp(email: string, password: string) {
  return hosted().auth.signUp({ email, password });
}

/** The stored session (renewed first when its access token is about to expire), or null. */
export function getSession() {
  return hosted().auth.getSession();
}

/** The signed-in account as the service confirms it; no user (and an error) when nobody is signed in. */
export function getUser() {
  return hosted().auth.getUser();
}

/** Ends the session and removes the stored one, whatever the service answers. */
export async function signOut() {
  const result = await hosted().auth.signOut();
  // The library keeps the stored session when the service cannot be reached or fails; logging out
  // must still end it on this machine, or the next start would sign the user back in.
  if (result.error) forgetStoredSessions(globalThis.localStorage);
  return result;
}

/** Removes the library's stored sessions ("sb-…-auth-token" and its code verifier). */
export function forgetStoredSessions(storage: Storage | undefined) {
  if (!storage) return;
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key && /^sb-.+-auth-token(-code-verifier)?$/.test(key)) keys.push(key);
  }
  for (const key of keys) storage.removeItem(key);
}

/** The signed-in account's id from the stored session, or null. */
export async function sessionUserId(): Promise<string | null> {
  const { data } = await getSession();
  return data.session?.user.id ?? null;
}
