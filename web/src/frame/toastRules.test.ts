import { describe, expect, test } from "vitest";
import {
  chimeFrequencies,
  toastAmount,
  toastEmoji,
  toastEquivalence,
  toastFreedLine,
  toastValuesFrom,
} from "./toastRules";

describe("toast values from the event detail", () => {
  test.each([
    ["grams", { co2Grams: 37 }, { co2Grams: 37 }],
    ["kilograms", { co2Kg: 0.25 }, { co2Grams: 250 }],
    ["grams win over kilograms", { co2Grams: 5, co2Kg: 3 }, { co2Grams: 5 }],
    ["with space freed", { co2Grams: 12, mbFreed: 0.6 }, { co2Grams: 12, mbFreed: 0.6 }],
    ["mbFreed not a number is dropped", { co2Grams: 12, mbFreed: "7" }, { co2Grams: 12 }],
    ["zero grams", { co2Grams: 0 }, null],
    ["negative grams", { co2Grams: -4 }, null],
    ["no figure", { source: "clean" }, null],
    ["no detail", null, null],
    ["grams as text", { co2Grams: "12" }, null],
  ])("%s", (_label, detail, expected) => {
    expect(toastValuesFrom(detail)).toEqual(expected);
  });
});

describe("toast texts by grams", () => {
  test.each([
    [5, "✨", "5 g CO₂", "Every gram counts toward a cleaner digital footprint", 3],
    [9.99, "✨", "10 g CO₂", "Every gram counts toward a cleaner digital footprint", 3],
    [10, "🍃", "10 g CO₂", "Every gram counts toward a cleaner digital footprint", 3],
    [49.9, "🍃", "50 g CO₂", "Every gram counts toward a cleaner digital footprint", 3],
    [50, "🍃", "50 g CO₂", "Equivalent to 2 minutes of video streaming", 3],
    [99, "🍃", "99 g CO₂", "Equivalent to 5 minutes of video streaming", 3],
    [100, "🌿", "100 g CO₂", "Equivalent to 5 minutes of video streaming", 4],
    [250, "🌿", "250 g CO₂", "Equivalent to 12 minutes of video streaming", 4],
    [499, "🌿", "499 g CO₂", "Equivalent to 24 minutes of video streaming", 4],
    [500, "🌳", "500 g CO₂", "That's like not driving a car for 3 km", 4],
    [999.6, "🌳", "1000 g CO₂", "That's like not driving a car for 6 km", 4],
    [1000, "🌳", "1.0 kg CO₂", "That's like not driving a car for 6 km", 4],
    [1500, "🌳", "1.5 kg CO₂", "That's like not driving a car for 8 km", 4],
  ])("%d g: %s, %s, %s, %d tones", (grams, emoji, amount, equivalence, tones) => {
    expect(toastEmoji(grams)).toBe(emoji);
    expect(toastAmount(grams)).toBe(amount);
    expect(toastEquivalence(grams)).toBe(equivalence);
    expect(chimeFrequencies(grams)).toHaveLength(tones);
  });

  test.each([
    [undefined, null],
    [0.6, null],
    [1, "💾 1 MB freed"],
    [1.4, "💾 1 MB freed"],
    [2.5, "💾 3 MB freed"],
  ])("freed %s MB: %j", (mb, line) => expect(toastFreedLine(mb)).toBe(line));

  test("the fourth tone is the high C", () => {
    expect(chimeFrequencies(100)).toEqual([523, 659, 784, 1047]);
  });
});
