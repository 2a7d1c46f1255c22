// Every local-storage key of the main page. The popup page shares the storage (same origin) and only
// reads the onboarding record.

export const ONBOARDING_DATA_KEY = "velmo:onboarding_data";
export const ONBOARDING_COMPLETED_KEY = "velmo:onboarding_completed";
export const MONTHLY_CO2_TARGET_KEY = "velmo:monthly_co2_target";
export const SOUND_EFFECTS_KEY = "velmo:soundEffects";
export const CLEAN_STREAK_KEY = "velmo:clean_streak";
export const TRIGGER_FULL_SCAN_KEY = "velmo:triggerFullScan";
export const CLEANING_COLUMN_WIDTHS_KEY = "velmo:cleaning_table_column_widths";
export const REMEMBERED_EMAIL_KEY = "velmo-email";
export const REMEMBER_ME_KEY = "velmo-remember-me";
/** Never written; removed whenever the sign-in screen is shown, in case an older build left one. */
export const STALE_PASSWORD_KEY = "velmo-password";
export const LAST_SCAN_DATA_KEY = "lastScanData";
export const LAST_SCAN_TIMESTAMP_KEY = "lastScanTimestamp";
export const THEME_KEY = "velmo-theme";

/** Reads a key; a storage that cannot be read counts as an absent key. */
export function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes a key; a failed write is ignored by design where the callers say so. */
export function writeKey(key: string, value: string): boolean {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing to undo: an unreadable storage holds nothing of ours.
  }
}
