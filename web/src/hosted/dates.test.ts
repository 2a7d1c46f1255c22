import { beforeAll, describe, expect, test } from "vitest";

// The filters are defined in local calendar days; pin a zone east of UTC so the cases cross midnight.
beforeAll(() => {
  process.env.TZ = "Europe/Amsterdam";
});

describe("hosted date keys", async () => {
  const { monthStartIso, utcDateKey, weekStartDateKey } = await import("./dates");

  test.each([
    // 00:30 local on 17 December is still 16 December in UTC.
    ["2026-12-16T23:30:00.000Z", "2026-12-16", "2026-12-10", "2026-11-30T23:00:00.000Z"],
    ["2026-12-17T12:00:00.000Z", "2026-12-17", "2026-12-11", "2026-11-30T23:00:00.000Z"],
    // Six local days back across the end of summer time (25 October 2026): local midnight + 1 h.
    ["2026-10-28T23:30:00.000Z", "2026-10-28", "2026-10-22", "2026-09-30T22:00:00.000Z"],
    // First of the month at 00:30 local: the month starts 30 minutes earlier, the day before in UTC.
    ["2026-12-31T23:30:00.000Z", "2026-12-31", "2026-12-25", "2026-12-31T23:00:00.000Z"],
  ])("at %s", (now, utcDate, weekStart, monthStart) => {
    const at = new Date(now);
    expect(utcDateKey(at)).toBe(utcDate);
    expect(weekStartDateKey(at)).toBe(weekStart);
    expect(monthStartIso(at)).toBe(monthStart);
  });
});
