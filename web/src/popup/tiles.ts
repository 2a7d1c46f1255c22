// The three figures of the popup card.

export interface Tile {
  value: string;
  unit: string;
}

function positive(x: unknown): x is number {
  return typeof x === "number" && Number.isFinite(x) && x > 0;
}

export function co2Tile(grams: unknown): Tile {
  if (!positive(grams)) return { value: "0", unit: "g CO2" };
  if (grams >= 1000) return { value: (grams / 1000).toFixed(2), unit: "kg CO2" };
  if (grams >= 100) return { value: String(Math.round(grams)), unit: "g CO2" };
  if (grams >= 10) return { value: grams.toFixed(0), unit: "g CO2" };
  return { value: grams.toFixed(1), unit: "g CO2" };
}

export function energyTile(wh: unknown): Tile {
  if (!positive(wh)) return { value: "0", unit: "Wh" };
  if (wh >= 1000) return { value: (wh / 1000).toFixed(1), unit: "kWh" };
  if (wh >= 100) return { value: String(Math.round(wh)), unit: "Wh" };
  return { value: wh.toFixed(1), unit: "Wh" };
}

export function costTile(eur: unknown): Tile {
  if (!positive(eur)) return { value: "EUR 0", unit: "per year" };
  return { value: `EUR ${eur.toFixed(2)}`, unit: "per year" };
}
