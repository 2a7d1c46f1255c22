import { describe, expect, test } from "vitest";
import { co2Tile, costTile, energyTile } from "./tiles";

describe("popup tiles", () => {
  test.each([
    [9.96, "10.0", "g CO2"],
    [9.94, "9.9", "g CO2"],
    [10, "10", "g CO2"],
    [99.6, "100", "g CO2"],
    [184, "184", "g CO2"],
    [999.6, "1000", "g CO2"],
    [1000, "1.00", "kg CO2"],
    [2345, "2.35", "kg CO2"],
    [0, "0", "g CO2"],
    [-3, "0", "g CO2"],
    [NaN, "0", "g CO2"],
    [Infinity, "0", "g CO2"],
    [undefined, "0", "g CO2"],
    ["184", "0", "g CO2"],
  ])("CO2 %s g shows %s %s", (g, value, unit) => {
    expect(co2Tile(g)).toEqual({ value, unit });
  });

  test.each([
    [470, "470", "Wh"],
    [1500, "1.5", "kWh"],
    [999.6, "1000", "Wh"],
    [99.96, "100.0", "Wh"],
    [0.04, "0.0", "Wh"],
    [0, "0", "Wh"],
    [null, "0", "Wh"],
  ])("energy %s Wh shows %s %s", (wh, value, unit) => {
    expect(energyTile(wh)).toEqual({ value, unit });
  });

  test.each([
    [1.31, "EUR 1.31"],
    [0.005, "EUR 0.01"],
    [-2, "EUR 0"],
    [0, "EUR 0"],
    [NaN, "EUR 0"],
  ])("cost %s shows %s per year", (eur, value) => {
    expect(costTile(eur)).toEqual({ value, unit: "per year" });
  });
});
