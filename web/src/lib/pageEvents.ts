// Page-internal events of the main page, dispatched on the window object.

import type { TabId } from "./tabs";

export const NAVIGATE_TO_EVENT = "velmo:navigateTo";
export const CARBON_SAVED_EVENT = "velmo:carbonSaved";
export const SCAN_COMPLETED_EVENT = "velmo:scanCompleted";
export const COUNTRY_CHANGED_EVENT = "velmo:countryChanged";
export const PROVIDER_CHANGED_EVENT = "velmo:providerChanged";

// The backend's own events live beside the command contract, in bridge/events.ts.

export interface CarbonSavedDetail {
  co2Grams?: number;
  co2Kg?: number;
  mbFreed?: number;
  source?: string;
}

/** Asks the frame to show another tab. */
export function navigateTo(tab: TabId | string): void {
  window.dispatchEvent(new CustomEvent(NAVIGATE_TO_EVENT, { detail: tab }));
}
