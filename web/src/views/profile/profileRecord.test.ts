import { describe, expect, test } from "vitest";
import { errorDetail, normaliseRecord, pickNames } from "./profileRecord";
import { splitName } from "../../lib/onboardingData";

const record = (over: object) => normaliseRecord({ ...over });

describe("names shown by the Profile view", () => {
  test.each([
    ["row names win", { id: "u", first_name: "Ada", last_name: "King" }, record({ firstName: "X", lastName: "Y" }), ["Ada", "King"]],
    ["a row with only a first name keeps the last name empty", { id: "u", first_name: "Ada", last_name: "" }, record({ lastName: "Lovelace" }), ["Ada", ""]],
    ["a missing last name counts as empty", { id: "u", first_name: "Ada" }, null, ["Ada", ""]],
    ["the row's full name is split at runs of blanks", { id: "u", full_name: "  Grace   Brewster  Hopper " }, null, ["Grace", "Brewster Hopper"]],
    ["no row names: the record's names", { id: "u", first_name: null, last_name: null }, record({ firstName: "Alan", lastName: "" }), ["Alan", ""]],
    ["no row: the record's full name split", null, record({ fullName: "Alan  Turing" }), ["Alan", "Turing"]],
    ["nothing anywhere", null, record({}), ["", ""]],
    ["no row and no record", null, null, ["", ""]],
  ])("%s", (_label, row, rec, [first, last]) => {
    expect(pickNames(row as never, rec)).toEqual({ first, last });
  });

  test.each([
    ["", "", ""],
    ["   ", "", ""],
    ["Cher", "Cher", ""],
    [" a\tb \n c ", "a", "b c"],
  ])("splitName(%j)", (full, first, last) => expect(splitName(full)).toEqual({ first, last }));
});

describe("normaliseRecord", () => {
  test("lays stored objects over the empty defaults and keeps only the provider of energy", () => {
    const r = normaliseRecord({
      firstName: "Ada",
      device: { brand: "Dell", colour: "grey" },
      energy: { provider: "Eneco", tariff: "x" },
      usage: { dailyHours: "5-8" },
      estimatedCarbonIntensity: 42,
    });
    expect(r.fullName).toBe("");
    expect(r.device).toEqual({ type: "", brand: "Dell", model: "", yearPurchased: "", colour: "grey" });
    expect(r.energy).toEqual({ provider: "Eneco" });
    expect(r.usage).toEqual({ dailyHours: "5-8", primaryUse: "", aiUsage: "" });
    expect(r.location).toEqual({ country: "" });
    expect(r.estimatedCarbonIntensity).toBe(42);
    expect(r.completedAt).toBe("");
  });

  test.each([[null], ["text"], [[1, 2]]])("a stored %j gives the empty form", (stored) => {
    expect(normaliseRecord(stored).location).toEqual({ country: "" });
  });
});

describe("errorDetail", () => {
  test.each([
    [{ message: "denied", code: "42501", details: "", hint: "check policy" }, "42501 | denied | check policy"],
    [{ message: "boom" }, "boom"],
    [{ message: "", code: "PGRST116", details: "0 rows" }, "PGRST116 | 0 rows"],
  ])("%j", (error, text) => expect(errorDetail(error)).toBe(text));
});
