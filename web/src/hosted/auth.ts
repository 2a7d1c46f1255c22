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
export function signOut() {
  return hosted().auth.signOut();
}

/** The signed-in account's id from the stored session, or null. */
export async function sessionUserId(): Promise<string | null> {
  const { data } = await getSession();
  return data.session?.user.id ?? null;
}
