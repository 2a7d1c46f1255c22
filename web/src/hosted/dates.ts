// The date keys of the hosted tables' filters and rows.

/** The earliest `carbon_savings.date` the dashboard's savings totals read. */
export const SAVINGS_SINCE_DATE = "2025-01-01";

/** The UTC calendar date of `now` as YYYY-MM-DD: `carbon_savings.date` at the moment of writing. */
export function utcDateKey(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

/** The first day of the week's `daily_system_stats` rows: `now` moved back six local calendar days, as a UTC date. */
export function weekStartDateKey(now: Date = new Date()): string {
  const d = new Date(now.getTime());
  d.setDate(d.getDate() - 6);
  return utcDateKey(d);
}

/** Local midnight of the first day of `now`'s month, as an ISO 8601 UTC time stamp. */
export function monthStartIso(now: Date = new Date()): string {
  return new Date(now.getFullYear(), now.getMonth(), 1).toISOString();
}
