import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

// A time zone east of UTC, so the local and the UTC calendar dates differ in the evening.
process.env.TZ = "Asia/Tokyo";

// The hosted table module, standing in for the service: it owns the signed-in check and the owner id.
const fake = vi.hoisted(() => ({
  user: null as { id: string } | null,
  inserted: [] as unknown[],
  insertError: null as { message: string } | null,
  deleteCount: 0,
  deleteError: null as unknown,
}));

vi.mock("../hosted/carbonSavings", () => ({
  insertCarbonSaving: async (row: object) => {
    if (!fake.user) return { skipped: true, error: null };
    fake.inserted.push({ user_id: fake.user.id, ...row });
    return { skipped: false, error: fake.insertError };
  },
  deleteAllCarbonSavings: async () => {
    if (!fake.user) throw new Error("Not authenticated");
    if (fake.deleteError) throw fake.deleteError;
    return fake.deleteCount;
  },
}));

import { deleteAllCarbonSavings, recordCarbonSaving } from "./savings";

const events: (CustomEvent | Event)[] = [];
beforeEach(() => {
  fake.user = { id: "user-1" };
  fake.inserted.length = 0;
  fake.insertError = null;
  fake.deleteCount = 0;
  fake.deleteError = null;
  events.length = 0;
  const target = new EventTarget();
  target.addEventListener("velmo:carbonSaved", (e) => events.push(e));
  vi.stubGlobal("window", target);
  vi.useFakeTimers();
  // 05:30 on 8 March in Tokyo is still 7 March in UTC.
  vi.setSystemTime(new Date("2025-03-07T20:30:00.123Z"));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("recordCarbonSaving", () => {
  test("writes the UTC date, the time stamp and the grid intensity with three decimals", async () => {
    expect(new Date().getDate()).toBe(8); // the local date really is the next day
    await recordCarbonSaving({
      source: "clean",
      co2GramsSaved: 42.5,
      description: "Deleted 3 files (12.0 MB)",
      gridIntensity: 0.0762,
      mbFreed: 12,
    });
    expect(fake.inserted).toEqual([
      {
        user_id: "user-1",
        date: "2025-03-07",
        source: "clean",
        co2_grams_saved: 42.5,
        description: "Deleted 3 files (12.0 MB) | gi=0.076",
        created_at: "2025-03-07T20:30:00.123Z",
      },
    ]);
    expect(events).toHaveLength(1);
    expect((events[0] as CustomEvent).detail).toEqual({ co2Grams: 42.5, mbFreed: 12, source: "clean" });
  });

  test.each([
    ["without a grid intensity nothing is appended", undefined, "Disabled startup program: x"],
    ["a grid intensity of 0 is still a number", 0, "Disabled startup program: x | gi=0.000"],
    ["three decimals round", 0.3865, "Disabled startup program: x | gi=0.387"],
  ])("%s", async (_label, gi, description) => {
    await recordCarbonSaving({ source: "startup", co2GramsSaved: 10, description: "Disabled startup program: x", gridIntensity: gi });
    expect((fake.inserted[0] as { description: string }).description).toBe(description);
  });

  test("nobody signed in: nothing written, no event", async () => {
    fake.user = null;
    await recordCarbonSaving({ source: "clean", co2GramsSaved: 5, description: "d" });
    expect(fake.inserted).toEqual([]);
    expect(events).toEqual([]);
  });

  test("a refused insert still sends the event", async () => {
    fake.insertError = { message: "denied" };
    await recordCarbonSaving({ source: "clean", co2GramsSaved: 5, description: "d" });
    expect(events).toHaveLength(1);
  });
});

describe("deleteAllCarbonSavings", () => {
  test("answers the number deleted and sends the event without detail", async () => {
    fake.deleteCount = 3;
    await expect(deleteAllCarbonSavings()).resolves.toBe(3);
    expect(events).toHaveLength(1);
    expect((events[0] as CustomEvent).detail).toBeNull();
  });

  test("nobody signed in fails with Not authenticated and sends nothing", async () => {
    fake.user = null;
    await expect(deleteAllCarbonSavings()).rejects.toThrow("Not authenticated");
    expect(events).toEqual([]);
  });

  test("the service's error reaches the caller unchanged", async () => {
    const error = { message: "boom", code: "42" };
    fake.deleteError = error;
    await expect(deleteAllCarbonSavings()).rejects.toBe(error);
    expect(events).toEqual([]);
  });
});
