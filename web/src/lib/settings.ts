// Page settings that are addresses or names of the outside world, kept in one place.

/** The maker's web site, named in the sign-in screen's sign-up link. */
export const MAKER_SITE_NAME = (import.meta.env.VITE_VELMO_SITE_NAME as string | undefined) ?? "velmo.app";
export const MAKER_SIGNUP_URL =
  (import.meta.env.VITE_VELMO_SIGNUP_URL as string | undefined) ?? "https://velmo.app/signup";
/** Sample address shown in the empty e-mail field. */
export const SAMPLE_EMAIL = "you@example.com";
