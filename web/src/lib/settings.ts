// Page settings that are addresses or names of the outside world, kept in one place.

/** The maker's web site, named in the sign-in screen's sign-up link. */
export const MAKER_SITE_NAME = (import.meta.env.VITE_VELMO_SITE_NAME as string | undefined) ?? "velmo.app";
export const MAKER_SIGNUP_URL =
  (import.meta.env.VITE_VELMO_SIGNUP_URL as string | undefined) ?? "https://velmo.app/signup";
/** Sample address shown in the empty e-mail field. */
export const SAMPLE_EMAIL = "you@example.com";

/**
 * Reference pages of the Insights view's "Sources" card, each the publication the card cites rather
 * than a landing or index page, and the data provider's domain shown as text.
 */
export const GRID_DATA_DOMAIN = (import.meta.env.VITE_VELMO_GRID_DATA_DOMAIN as string | undefined) ?? "ember-energy.org";
export const GHG_SCOPE2_URL =
  (import.meta.env.VITE_VELMO_GHG_SCOPE2_URL as string | undefined) ??
  "https://ghgprotocol.org/sites/default/files/2023-03/Scope%202%20Guidance.pdf";
export const IEA_PROCUREMENT_URL =
  (import.meta.env.VITE_VELMO_IEA_PROCUREMENT_URL as string | undefined) ?? "https://www.iea.org/reports/renewables-2023";
export const CE_DELFT_LABELS_URL =
  (import.meta.env.VITE_VELMO_CE_DELFT_URL as string | undefined) ??
  "https://cedelft.eu/publications/background-data-for-electricity-labelling-2011/";
/** The account-deletion section of the maker's web portal. */
export const PORTAL_DELETE_ACCOUNT_URL =
  (import.meta.env.VITE_VELMO_PORTAL_DELETE_URL as string | undefined) ?? "https://velmo.app/portal/settings#delete-account";
