import { describe, expect, test } from "vitest";
import {
  DEFAULT_NOTIFICATION_SETTINGS as D,
  canSend,
  isInQuietHours,
  mergeNotificationSettings,
  quietHoursWarning,
  resetErrorText,
  resetResultText,
  storedTarget,
  targetFromField,
  withField,
} from "./model";

describe("quiet-hours warning", () => {
  test.each([
    ["21:30 inside 20:00-09:00", "20:00", "09:00", true, "21:30", true],
    ["09:00 is the end, outside", "20:00", "09:00", true, "09:00", false],
    ["08:59 inside", "20:00", "09:00", true, "08:59", true],
    ["day window start inside", "09:00", "20:00", true, "09:00", true],
    ["day window end outside", "09:00", "20:00", true, "20:00", false],
    ["equal bounds never", "10:00", "10:00", true, "10:00", false],
    ["switched off never", "20:00", "09:00", false, "21:30", false],
    ["25:00 unreadable", "25:00", "09:00", true, "23:00", false],
    ["empty time unreadable", "20:00", "09:00", true, "", false],
    ["three parts unreadable", "20:00:00", "09:00", true, "21:00", false],
  ])("%s", (_n, start, end, enabled, time, inside) => {
    expect(isInQuietHours({ enabled, start, end }, time)).toBe(inside);
  });

  test("only while the daily summary is on", () => {
    const late = withField(D, "daily_summary", "time", "21:30");
    expect(quietHoursWarning(late)).toBe("Daily summary time must be outside quiet hours");
    expect(quietHoursWarning(withField(late, "daily_summary", "enabled", false))).toBeNull();
    expect(quietHoursWarning(D)).toBeNull();
  });
});

test("a partial answer keeps the defaults of the fields it lacks", () => {
  expect(mergeNotificationSettings({ smart_alerts: { high_gpu: false }, quiet_hours: { start: "22:00" } })).toEqual({
    daily_summary: D.daily_summary,
    smart_alerts: { ...D.smart_alerts, high_gpu: false },
    quiet_hours: { ...D.quiet_hours, start: "22:00" },
  });
  expect(mergeNotificationSettings(null)).toEqual(D);
});

test("a change keeps every other field, also of dimmed rows", () => {
  const off = withField(withField(D, "smart_alerts", "high_cpu", false), "smart_alerts", "enabled", false);
  const next = withField(off, "quiet_hours", "start", "21:00");
  expect(next.smart_alerts).toEqual({ ...D.smart_alerts, enabled: false, high_cpu: false });
  expect(next.quiet_hours.start).toBe("21:00");
});

test.each([
  [null, 10],
  ["12.5", 12.5],
  ["0", 0],
  ["abc", 10],
])("stored target %s reads %s", (raw, value) => expect(storedTarget(raw)).toBe(value));

test.each([
  ["", 0],
  ["12.5", 12.5],
  ["3", 3],
])("target field %s saves %s", (text, value) => expect(targetFromField(text)).toBe(value));

test.each([
  [0, "No savings records to clear."],
  [1, "Cleared 1 savings record. Dashboard will refresh."],
  [7, "Cleared 7 savings records. Dashboard will refresh."],
])("reset of %i", (n, text) => expect(resetResultText(n)).toBe(text));

test.each([
  ["the hosted client's plain error object", { message: "permission denied for table carbon_savings", code: "42501", details: null, hint: null }, "permission denied for table carbon_savings"],
  ["an Error", new Error("Not authenticated"), "Not authenticated"],
  ["a text", "offline", "offline"],
])("a failed reset shows %s as its message", (_, error, shown) => {
  expect(resetErrorText(error)).toBe(shown);
});

test("send needs three non-blank fields and nothing in flight", () => {
  expect(canSend("Ann", "a@b.c", "Hi", false)).toBe(true);
  expect(canSend("Ann", "a@b.c", "   ", false)).toBe(false);
  expect(canSend("Ann", "a@b.c", "Hi", true)).toBe(false);
});
