// What the Settings view computes: the notification record built from the page defaults and the
// backend's answer, one changed field at a time, the quiet-hours warning, the monthly target and the
// texts of the danger zone.

import type { NotificationSettings } from "../../bridge/commands";

export const DEFAULT_NOTIFICATION_SETTINGS: NotificationSettings = {
  daily_summary: { enabled: true, time: "09:15" },
  smart_alerts: { enabled: true, long_uptime: true, high_ram: true, high_cpu: true, high_gpu: true, bypass_quiet_hours: true },
  quiet_hours: { enabled: true, start: "20:00", end: "09:00" },
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The loaded record: per nested record, the page default's fields overwritten by those the answer carries. */
export function mergeNotificationSettings(answer: unknown): NotificationSettings {
  const a = isObject(answer) ? answer : {};
  const part = <K extends keyof NotificationSettings>(key: K): NotificationSettings[K] => ({
    ...DEFAULT_NOTIFICATION_SETTINGS[key],
    ...(isObject(a[key]) ? (a[key] as object) : {}),
  });
  return { daily_summary: part("daily_summary"), smart_alerts: part("smart_alerts"), quiet_hours: part("quiet_hours") };
}

/** The whole record with one field of one group changed. */
export function withField<G extends keyof NotificationSettings, F extends keyof NotificationSettings[G]>(
  s: NotificationSettings,
  group: G,
  field: F,
  value: NotificationSettings[G][F],
): NotificationSettings {
  return { ...s, [group]: { ...s[group], [field]: value } };
}

/** Minutes of the day of "H:MM" (exactly two parts, each a number, 0-23 and 0-59), or null. */
export function minutesOf(text: string): number | null {
  const parts = text.split(":");
  if (parts.length !== 2) return null;
  if (!parts.every((p) => /^\s*\d+\s*$/.test(p))) return null;
  const [h, m] = parts.map((p) => Number(p));
  if (h > 23 || m > 59) return null;
  return h * 60 + m;
}

/** Whether `time` lies in switched-on quiet hours (start inside, end outside, wrapping past midnight). */
export function isInQuietHours(q: NotificationSettings["quiet_hours"], time: string): boolean {
  if (!q.enabled) return false;
  const start = minutesOf(q.start);
  const end = minutesOf(q.end);
  const t = minutesOf(time);
  if (start === null || end === null || t === null || start === end) return false;
  return start < end ? start <= t && t < end : t >= start || t < end;
}

/** The warning under the daily-summary time, or null. */
export function quietHoursWarning(s: NotificationSettings): string | null {
  return s.daily_summary.enabled && isInQuietHours(s.quiet_hours, s.daily_summary.time)
    ? "Daily summary time must be outside quiet hours"
    : null;
}

/** The monthly target as stored ("10" when absent or unreadable). */
export function storedTarget(raw: string | null): number {
  if (raw === null) return 10;
  const v = Number.parseFloat(raw);
  return Number.isFinite(v) ? v : 10;
}

/** The target field's value as a number; an empty field is 0. */
export function targetFromField(text: string): number {
  if (text.trim() === "") return 0;
  const v = Number.parseFloat(text);
  return Number.isFinite(v) ? v : 0;
}

/** The result line of a reset that deleted `n` records. */
export function resetResultText(n: number): string {
  if (n === 0) return "No savings records to clear.";
  return `Cleared ${n} savings ${n === 1 ? "record" : "records"}. Dashboard will refresh.`;
}

/**
 * The text a failed reset shows: the error's message, else the error as text. The hosted client's
 * errors are plain objects with a `message`, not Error instances.
 */
export function resetErrorText(e: unknown): string {
  const message = e && typeof e === "object" ? (e as { message?: unknown }).message : undefined;
  if (typeof message === "string" && message !== "") return message;
  return String(e);
}

/** Whether "Send Message" may be pressed. */
export function canSend(name: string, email: string, message: string, sending: boolean): boolean {
  return !sending && name.trim() !== "" && email.trim() !== "" && message.trim() !== "";
}
