// The carbon tables, held here value by value as they were published, so that one changed intensity,
// tier or price anywhere fails.
import { describe, expect, test } from "vitest";
import {
  DEFAULT_GRID_INTENSITY,
  GRID_INTENSITY_SOURCE_LABEL,
  GRID_INTENSITY_SOURCE_YEAR,
  GRID_INTENSITY_TABLE,
} from "./gridIntensity";
import { DEFAULT_PRICING_COUNTRY, ELECTRICITY_PRICES } from "./prices";
import { DEFAULT_TIER, SUPPLIER_CLASSIFICATIONS, SUPPLIER_TIERS, type TierLetter } from "./suppliers";
import { classifySupplier, lookupCountryIntensity } from "./model";

/** Code, English name, g CO2 per kWh. */
const INTENSITY: [string, string, number][] = [
  ["AE", "United Arab Emirates", 468], ["AR", "Argentina", 343], ["AT", "Austria", 117], ["AU", "Australia", 525],
  ["BE", "Belgium", 150], ["BG", "Bulgaria", 276], ["BR", "Brazil", 110], ["CA", "Canada", 191],
  ["CH", "Switzerland", 39], ["CL", "Chile", 289], ["CN", "China", 526], ["CO", "Colombia", 187],
  ["CY", "Cyprus", 489], ["CZ", "Czech Republic", 401], ["DE", "Germany", 330], ["DK", "Denmark", 114],
  ["EE", "Estonia", 319], ["EG", "Egypt", 563], ["ES", "Spain", 154], ["FI", "Finland", 57], ["FR", "France", 41],
  ["GB", "United Kingdom", 217], ["GR", "Greece", 315], ["HR", "Croatia", 159], ["HU", "Hungary", 163],
  ["ID", "Indonesia", 680], ["IE", "Ireland", 256], ["IL", "Israel", 493], ["IN", "India", 670],
  ["IS", "Iceland", 28], ["IT", "Italy", 285], ["JP", "Japan", 477], ["KR", "South Korea", 417],
  ["LT", "Lithuania", 138], ["LU", "Luxembourg", 123], ["LV", "Latvia", 139], ["MA", "Morocco", 602],
  ["MT", "Malta", 484], ["MX", "Mexico", 474], ["MY", "Malaysia", 602], ["NG", "Nigeria", 456],
  ["NL", "Netherlands", 254], ["NO", "Norway", 28], ["NZ", "New Zealand", 93], ["PE", "Peru", 238],
  ["PH", "Philippines", 588], ["PL", "Poland", 589], ["PT", "Portugal", 128], ["RO", "Romania", 260],
  ["RS", "Serbia", 696], ["SA", "Saudi Arabia", 692], ["SE", "Sweden", 35], ["SG", "Singapore", 497],
  ["SI", "Slovenia", 183], ["SK", "Slovakia", 95], ["TH", "Thailand", 546], ["TR", "Turkey", 475],
  ["TW", "Taiwan", 633], ["UA", "Ukraine", 250], ["US", "United States", 384], ["VN", "Vietnam", 461],
  ["ZA", "South Africa", 699],
];

const TIERS: Record<TierLetter, [label: string, multiplier: number, description: string]> = {
  A: ["Direct generation / strong PPAs", 0.15, "Owns renewable assets or signs long-term contracts that finance new build"],
  B: ["Bundled certificates from new build", 0.3, "Renewable certificates tied to specific recent projects"],
  C: ["Mixed renewables", 0.55, "Some genuine renewables, some general-market certificates"],
  D: ["Unbundled certificates only", 0.8, "Renewable claim from cheap general certificates, weak additionality"],
  E: ["Standard mixed grid", 1.0, "Country grid average, no specific renewable claim"],
  F: ["Fossil-heavy / no claim", 1.2, "Residual grid mix after renewable claims removed"],
};

/** Country, then each tier's suppliers. */
const SUPPLIERS: Record<string, Partial<Record<TierLetter, string[]>>> = {
  Netherlands: {
    A: ["Pure Energie", "om nieuwe energie"],
    B: ["Vandebron", "Greenchoice (Wind van Hier)"],
    C: ["Greenchoice (standaard)", "Eneco"],
    D: ["Vattenfall", "Essent", "Budget Energie"],
  },
  Germany: {
    A: ["Naturstrom", "Greenpeace Energy", "LichtBlick", "EWS Schoenau", "Polarstern"],
    D: ["E.ON", "RWE", "EnBW", "Vattenfall"],
  },
  France: {
    A: ["Enercoop", "Ilek"],
    B: ["Planete Oui", "Plum Energie"],
    C: ["EDF", "Mint Energie"],
    D: ["Engie", "TotalEnergies", "Vattenfall"],
    F: ["Eni"],
  },
  Belgium: {
    A: ["Bolt", "Cociter"],
    C: ["Engie Electrabel", "Eneco Belgium"],
    D: ["Luminus", "Mega", "Octa+", "TotalEnergies Belgium"],
  },
  Spain: {
    A: ["Holaluz", "Som Energia", "GoiEner"],
    B: ["Factor Energia"],
    C: ["Iberdrola", "Audax Renovables"],
    D: ["Endesa", "Naturgy"],
    F: ["Repsol"],
  },
  Italy: { C: ["Enel", "Iren", "Sorgenia"], D: ["A2A", "Edison", "Hera"], F: ["Eni"] },
  "United Kingdom": {
    B: ["Octopus Energy"],
    C: ["EDF Energy UK", "ScottishPower"],
    D: ["British Gas", "E.ON Next", "OVO Energy"],
  },
  Ireland: {
    B: ["SSE Airtricity"],
    C: ["Energia"],
    D: ["ESB", "Bord Gais", "Panda Power", "Pinergy", "Flogas Energy"],
  },
  Portugal: {
    A: ["Coopernico"],
    C: ["EDP", "Iberdrola Portugal"],
    D: ["Endesa Portugal", "GoldEnergy", "Luzboa"],
    F: ["Galp"],
  },
  Austria: {
    A: ["Verbund", "Kelag", "oekostrom AG", "AAE Naturstrom"],
    B: ["Salzburg AG"],
    C: ["aWATTar"],
    D: ["Wien Energie", "EVN", "Energie Steiermark"],
  },
  Switzerland: { A: ["Romande Energie", "ewz"], B: ["IWB", "Repower"], C: ["BKW", "Axpo", "CKW"] },
  Denmark: { A: ["Orsted", "Vindstod"], D: ["EWII", "Norlys", "OK"] },
  Sweden: { A: ["GodEl"], B: ["Bixia"], C: ["Fortum", "Vattenfall"], D: ["E.ON Sweden"] },
  Norway: { B: ["Fjordkraft", "Tibber"], C: ["Fortum Norway", "Hafslund"] },
  Finland: { C: ["Helen", "Fortum"], D: ["Vattenfall Finland", "Lumme Energia"] },
  Poland: { D: ["Energa", "innogy Polska"], F: ["PGE", "Tauron", "Enea"] },
  "United States": {
    A: ["NextEra Energy"],
    C: ["Exelon", "Pacific Gas & Electric"],
    D: ["Duke Energy", "Dominion Energy", "AES"],
    F: ["Southern Company"],
  },
  Canada: { A: ["Hydro-Québec", "BC Hydro"], B: ["Ontario Power Generation"], F: ["Enmax"] },
  Australia: { B: ["Powershop"], C: ["Red Energy"], D: ["Origin Energy", "EnergyAustralia"], F: ["AGL"] },
  "New Zealand": { A: ["Meridian Energy", "Mercury Energy"], B: ["Contact Energy"], D: ["Genesis Energy"] },
  Japan: { B: ["Looop"], C: ["Kansai Electric"], D: ["TEPCO", "Chubu Electric"] },
  "Czech Republic": {
    D: ["MND Energie"],
    E: ["CEZ Prodej", "innogy CZ", "Pre", "E.ON Energie CR", "Centropol Energy"],
  },
  Greece: {
    C: ["Mytilineos Protergia"],
    D: ["Elpedison", "Volton", "NRG", "Zenith", "Fysiko Aerio"],
    E: ["Heron"],
    F: ["PPC (Public Power Corporation)"],
  },
  Hungary: { D: ["MVM (Magyar Villamos Művek)", "MET Magyarorszag"], E: ["E.ON Hungary", "Magyar Telekom Energy"] },
  Romania: {
    B: ["Hidroelectrica"],
    C: ["Engie Romania", "Restart Energy"],
    D: ["Tinmar Energy"],
    E: ["Electrica Furnizare", "Enel Romania", "Premier Energy", "CEZ Vanzare", "E.ON Energie Romania"],
  },
  Bulgaria: {
    E: ["NEK (Natsionalna Elektricheska Kompaniya)", "EVN Bulgaria", "Eurohold Energy (formerly CEZ Bulgaria)", "Energo-Pro Sales"],
  },
  Croatia: {
    D: ["HEP (Hrvatska Elektroprivreda)", "GEN-I Croatia", "PETROL Croatia"],
    E: ["RWE Croatia", "E.ON Croatia"],
  },
  Slovakia: {
    C: ["Slovenske elektrarne"],
    D: ["ZSE (Zapadoslovenska Energetika)", "VSE (Vychodoslovenska energetika)", "SSE (Stredoslovenska energetika)", "MAGNA Energia"],
    E: ["CEZ Slovensko"],
  },
  Slovenia: {
    D: ["HSE (Holding Slovenske Elektrarne)", "GEN-I", "Elektro Energija", "Petrol Energetika", "E3", "Energija plus"],
  },
  Lithuania: { C: ["Elektrum Lietuva"], D: ["Ignitis"], E: ["Enefit Lithuania", "Inter RAO Lietuva"] },
  Latvia: { C: ["Latvenergo"], D: ["Tet (Latvian electricity arm)"], E: ["Enefit Latvia"] },
  Estonia: { C: ["Elektrum Eesti"], D: ["220 Energia"], E: ["Eesti Energia (Enefit)", "Alexela", "Imatra Elekter"] },
  Cyprus: { F: ["EAC (Electricity Authority of Cyprus)"] },
  Luxembourg: { D: ["Enovos", "LEO", "Sudgaz", "Eida"] },
  Malta: { D: ["Enemalta"] },
};

/** Code, country, price of one kWh, currency, symbol written before the amount. */
const PRICES: [string, string, number, string, string][] = [
  ["NL", "Netherlands", 0.28, "EUR", "€"],
  ["DE", "Germany", 0.4, "EUR", "€"],
  ["BE", "Belgium", 0.35, "EUR", "€"],
  ["FR", "France", 0.25, "EUR", "€"],
  ["ES", "Spain", 0.22, "EUR", "€"],
  ["IT", "Italy", 0.31, "EUR", "€"],
  ["GB", "United Kingdom", 0.3, "GBP", "£"],
  ["IE", "Ireland", 0.38, "EUR", "€"],
  ["PT", "Portugal", 0.23, "EUR", "€"],
  ["AT", "Austria", 0.32, "EUR", "€"],
  ["CH", "Switzerland", 0.27, "CHF", "CHF "],
  ["DK", "Denmark", 0.45, "DKK", "kr "],
  ["SE", "Sweden", 1.5, "SEK", "kr "],
  ["NO", "Norway", 1.2, "NOK", "kr "],
  ["FI", "Finland", 0.15, "EUR", "€"],
  ["PL", "Poland", 0.75, "PLN", "zł "],
  ["US", "United States", 0.16, "USD", "$"],
  ["CA", "Canada", 0.14, "CAD", "C$"],
  ["AU", "Australia", 0.33, "AUD", "A$"],
  ["NZ", "New Zealand", 0.3, "NZD", "NZ$"],
  ["JP", "Japan", 31, "JPY", "¥"],
];

describe("grid intensity table", () => {
  test("holds exactly these countries with these intensities", () => {
    const expected = Object.fromEntries(
      INTENSITY.map(([code, country, g]) => [code, { country, intensity_g_co2_per_kwh: g }]),
    );
    expect(INTENSITY).toHaveLength(62);
    expect(GRID_INTENSITY_TABLE).toEqual(expected);
  });

  test("each country is found by code and by name, with the table's year", () => {
    for (const [code, country, g] of INTENSITY) {
      const row = { countryCode: code, countryName: country, intensity_g_co2_per_kwh: g, sourceYear: 2025 };
      expect(lookupCountryIntensity(code), code).toEqual(row);
      expect(lookupCountryIntensity(country), country).toEqual(row);
    }
  });

  test("source, year and the default for other countries", () => {
    expect(GRID_INTENSITY_SOURCE_LABEL).toBe("Ember Yearly Electricity Data (release covering 2025)");
    expect(GRID_INTENSITY_SOURCE_YEAR).toBe(2025);
    expect(DEFAULT_GRID_INTENSITY).toBe(459);
  });
});

describe("supplier tiers", () => {
  test("six tiers with these labels, multipliers and descriptions; E is the default", () => {
    const expected = Object.fromEntries(
      Object.entries(TIERS).map(([tier, [label, multiplier, description]]) => [tier, { label, multiplier, description }]),
    );
    expect(SUPPLIER_TIERS).toEqual(expected);
    expect(DEFAULT_TIER).toBe("E");
  });

  test("exactly these suppliers, each country's under its own tier", () => {
    const expected = Object.fromEntries(
      Object.entries(SUPPLIERS).map(([country, tiers]) => [
        country,
        Object.fromEntries(Object.entries(tiers).flatMap(([tier, names]) => names.map((name) => [name, tier]))),
      ]),
    );
    const actual = Object.fromEntries(
      Object.entries(SUPPLIER_CLASSIFICATIONS).map(([country, entries]) => [
        country,
        Object.fromEntries(Object.entries(entries).map(([name, entry]) => [name, entry.tier])),
      ]),
    );
    expect(Object.keys(expected)).toHaveLength(35);
    expect(Object.values(expected).reduce((n, names) => n + Object.keys(names).length, 0)).toBe(201);
    expect(actual).toEqual(expected);
  });

  test("classifySupplier gives every listed supplier its tier's multiplier", () => {
    for (const [country, tiers] of Object.entries(SUPPLIERS))
      for (const [tier, names] of Object.entries(tiers) as [TierLetter, string[]][])
        for (const name of names)
          expect(classifySupplier(country, name), `${country} / ${name}`).toMatchObject({
            tier,
            label: TIERS[tier][0],
            multiplier: TIERS[tier][1],
            source: "classified",
          });
  });

  test.each([
    ["Netherlands", "Pure Energie", "Owns six Dutch wind farms, all electricity from named projects"],
    ["Netherlands", "Vandebron", "Bundled GOs from named Dutch wind farms, no own generation"],
    ["Netherlands", "Eneco", "HollandseWind brand has PPA backing, broader portfolio mixed"],
    ["Netherlands", "Essent", "Renewable tier primarily Norwegian hydro unbundled GOs"],
    ["Czech Republic", "Pre", "Prague Energy distribution, mainstream mix."],
    ["France", "Eni", "Oil major, residual mix tariff with no meaningful claim"],
    ["Belgium", "TotalEnergies Belgium", "Oil major-owned retailer, renewable tier mostly via unbundled GOs. CONFIDENCE: MEDIUM."],
  ])("%s / %s keeps its reasoning word for word", (country, name, reasoning) => {
    expect(SUPPLIER_CLASSIFICATIONS[country][name].reasoning).toBe(reasoning);
  });
});

describe("electricity prices", () => {
  test("exactly these rows, in this order, each with its country's intensity in kg", () => {
    const grams = new Map(INTENSITY.map(([code, , g]) => [code, g]));
    const expected = PRICES.map(([countryCode, countryName, pricePerKwh, currency, currencySymbol]) => ({
      countryCode,
      countryName,
      pricePerKwh,
      currency,
      currencySymbol,
      gridIntensityKgCo2PerKwh: grams.get(countryCode)! / 1000,
    }));
    expect(PRICES).toHaveLength(21);
    expect(ELECTRICITY_PRICES).toEqual(expected);
    expect(DEFAULT_PRICING_COUNTRY).toBe("NL");
  });
});
