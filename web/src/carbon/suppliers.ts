// Electricity suppliers by country, each placed in a tier by how directly its electricity is tied to
// renewable generation. The tier's multiplier scales the country's grid intensity.

export type TierLetter = "A" | "B" | "C" | "D" | "E" | "F";

export interface SupplierTier {
  label: string;
  multiplier: number;
  description: string;
}

export const SUPPLIER_TIERS: Readonly<Record<TierLetter, SupplierTier>> = {
  A: {
    label: "Direct generation / strong PPAs",
    multiplier: 0.15,
    description: "Owns renewable assets or signs long-term contracts that finance new build",
  },
  B: {
    label: "Bundled certificates from new build",
    multiplier: 0.3,
    description: "Renewable certificates tied to specific recent projects",
  },
  C: {
    label: "Mixed renewables",
    multiplier: 0.55,
    description: "Some genuine renewables, some general-market certificates",
  },
  D: {
    label: "Unbundled certificates only",
    multiplier: 0.8,
    description: "Renewable claim from cheap general certificates, weak additionality",
  },
  E: {
    label: "Standard mixed grid",
    multiplier: 1.0,
    description: "Country grid average, no specific renewable claim",
  },
  F: {
    label: "Fossil-heavy / no claim",
    multiplier: 1.2,
    description: "Residual grid mix after renewable claims removed",
  },
};

export const DEFAULT_TIER: TierLetter = "E";

export interface SupplierClassification {
  tier: TierLetter;
  reasoning: string;
}

/** Outer key: the country's English name as the onboarding offers it; inner key: the supplier's name. */
export const SUPPLIER_CLASSIFICATIONS: Readonly<Record<string, Readonly<Record<string, SupplierClassification>>>> = {
  Netherlands: {
    "Pure Energie": { tier: "A", reasoning: "Owns six Dutch wind farms, all electricity from named projects" },
    "om nieuwe energie": { tier: "A", reasoning: "Cooperative supplier selling power from Dutch community wind and solar projects." },
    Vandebron: { tier: "B", reasoning: "Bundled GOs from named Dutch wind farms, no own generation" },
    "Greenchoice (Wind van Hier)": { tier: "B", reasoning: "Tariff sourced from named Dutch wind parks under contract." },
    "Greenchoice (standaard)": { tier: "C", reasoning: "Standard green tariff mixes Dutch production with imported certificates." },
    Eneco: { tier: "C", reasoning: "HollandseWind brand has PPA backing, broader portfolio mixed" },
    Vattenfall: { tier: "D", reasoning: "Dutch green tariffs rest largely on certificates; the Dutch fleet is still largely gas-fired." },
    Essent: { tier: "D", reasoning: "Renewable tier primarily Norwegian hydro unbundled GOs" },
    "Budget Energie": { tier: "D", reasoning: "Low-cost retailer; green claim comes from purchased certificates." },
  },
  Germany: {
    Naturstrom: { tier: "A", reasoning: "Green-power pioneer that builds its own plants and funds new installations per kWh sold." },
    "Greenpeace Energy": { tier: "A", reasoning: "Cooperative (now Green Planet Energy) buying directly from renewable plants and funding new build." },
    LichtBlick: { tier: "A", reasoning: "Supplies renewable power on direct contracts and invests in new wind and solar." },
    "EWS Schoenau": { tier: "A", reasoning: "Citizen-owned cooperative that funds new renewable plants from a per-kWh levy." },
    Polarstern: { tier: "A", reasoning: "Sources from named hydro plants and finances new renewable capacity." },
    "E.ON": { tier: "D", reasoning: "Large incumbent; green tariffs rely mainly on hydro certificates from the general market." },
    RWE: { tier: "D", reasoning: "Generator with a large fossil legacy; retail green claims rest on certificates." },
    EnBW: { tier: "D", reasoning: "Regional incumbent with a mixed fleet; green products use certificates." },
    Vattenfall: { tier: "D", reasoning: "German green tariffs are backed mostly by unbundled certificates." },
  },
  France: {
    Enercoop: { tier: "A", reasoning: "Cooperative buying directly from independent French renewable producers." },
    Ilek: { tier: "A", reasoning: "Sells power bought directly from named local French producers." },
    "Planete Oui": { tier: "B", reasoning: "Green supplier sourcing certificates linked to specific French renewable plants." },
    "Plum Energie": { tier: "B", reasoning: "Small supplier matching supply with certificates from identified French producers." },
    EDF: { tier: "C", reasoning: "Mostly nuclear and hydro generation; green offers combine own hydro with certificates." },
    "Mint Energie": { tier: "C", reasoning: "Green tariffs from a mix of French hydro and market certificates." },
    Engie: { tier: "D", reasoning: "Green offers mainly backed by unbundled guarantees of origin." },
    TotalEnergies: { tier: "D", reasoning: "Oil major's retail arm; renewable claim mostly via certificates." },
    Vattenfall: { tier: "D", reasoning: "Newer entrant in France; green supply comes from purchased certificates." },
    Eni: { tier: "F", reasoning: "Oil major, residual mix tariff with no meaningful claim" },
  },
  Belgium: {
    Bolt: { tier: "A", reasoning: "Sells electricity bought directly from named Belgian producers." },
    Cociter: { tier: "A", reasoning: "Cooperative supplying power from cooperative-owned Belgian wind turbines." },
    "Engie Electrabel": { tier: "C", reasoning: "Nuclear and gas incumbent with a growing wind and solar portfolio." },
    "Eneco Belgium": { tier: "C", reasoning: "Owns Belgian wind farms but also supplies from the general market." },
    Luminus: { tier: "D", reasoning: "Mixed fleet of gas, hydro and wind; retail claims use certificates." },
    Mega: { tier: "D", reasoning: "Low-cost retailer; green claim from purchased certificates." },
    "Octa+": { tier: "D", reasoning: "Independent retailer without own generation; relies on certificates." },
    "TotalEnergies Belgium": { tier: "D", reasoning: "Oil major-owned retailer, renewable tier mostly via unbundled GOs. CONFIDENCE: MEDIUM." },
  },
  Spain: {
    Holaluz: { tier: "A", reasoning: "Buys from Spanish renewable producers and installs rooftop solar for its customers." },
    "Som Energia": { tier: "A", reasoning: "Cooperative that owns solar and biogas plants and buys renewable power." },
    GoiEner: { tier: "A", reasoning: "Basque cooperative supplying renewable power and investing in local plants." },
    "Factor Energia": { tier: "B", reasoning: "Supplies renewable power with certificates from Spanish producers." },
    Iberdrola: { tier: "C", reasoning: "Large wind and hydro owner, but its supply also includes gas and nuclear." },
    "Audax Renovables": { tier: "C", reasoning: "Owns some wind and solar, tops up with market certificates." },
    Endesa: { tier: "D", reasoning: "Incumbent with a large thermal fleet; green offers backed by certificates." },
    Naturgy: { tier: "D", reasoning: "Gas-focused utility; renewable claims mostly via certificates." },
    Repsol: { tier: "F", reasoning: "Oil company with gas-fired generation; no meaningful renewable claim for retail." },
  },
  Italy: {
    Enel: { tier: "C", reasoning: "Large renewable owner, though the Italian supply still includes gas." },
    Iren: { tier: "C", reasoning: "Multi-utility with hydro and waste-to-energy alongside gas." },
    Sorgenia: { tier: "C", reasoning: "Gas plants plus renewable offers sourced partly from own assets." },
    A2A: { tier: "D", reasoning: "Multi-utility with hydro and thermal plants; green tariffs use certificates." },
    Edison: { tier: "D", reasoning: "Gas-heavy generator; renewable claims mostly via certificates." },
    Hera: { tier: "D", reasoning: "Multi-utility; green offers rest on purchased certificates." },
    Eni: { tier: "F", reasoning: "Oil major whose retail arm supplies mostly gas-fired grid power." },
  },
  "United Kingdom": {
    "Octopus Energy": { tier: "B", reasoning: "Renewable tariffs matched with certificates, partly from generators it funds." },
    "EDF Energy UK": { tier: "C", reasoning: "Nuclear generation with some wind; green tariffs add certificates." },
    ScottishPower: { tier: "C", reasoning: "Owns large wind farms, though supply also draws on the market." },
    "British Gas": { tier: "D", reasoning: "Largest UK supplier; renewable tariffs mostly backed by certificates." },
    "E.ON Next": { tier: "D", reasoning: "Renewable tariffs backed mostly by purchased certificates." },
    "OVO Energy": { tier: "D", reasoning: "Green claims rely on certificates rather than own generation." },
  },
  Ireland: {
    "SSE Airtricity": { tier: "B", reasoning: "Green supply matched with output from Irish wind farms in its group." },
    Energia: { tier: "C", reasoning: "Owns wind farms but also runs gas-fired plants." },
    ESB: { tier: "D", reasoning: "State utility with a mixed fleet; green offers use certificates." },
    "Bord Gais": { tier: "D", reasoning: "Gas-focused supplier; renewable claims via certificates." },
    "Panda Power": { tier: "D", reasoning: "Retailer without own generation; relies on certificates." },
    Pinergy: { tier: "D", reasoning: "Retailer marketing green supply backed by certificates." },
    "Flogas Energy": { tier: "D", reasoning: "LPG and gas group; green electricity via certificates." },
  },
  Portugal: {
    Coopernico: { tier: "A", reasoning: "Cooperative supplying power from renewable projects its members finance." },
    EDP: { tier: "C", reasoning: "Large hydro and wind owner, with thermal plants still in the mix." },
    "Iberdrola Portugal": { tier: "C", reasoning: "Renewable group, but Portuguese supply also buys from the market." },
    "Endesa Portugal": { tier: "D", reasoning: "Green claims for Portuguese customers rely on certificates." },
    GoldEnergy: { tier: "D", reasoning: "Retailer without significant own generation; uses certificates." },
    Luzboa: { tier: "D", reasoning: "Small retailer buying on the market with certificates." },
    Galp: { tier: "F", reasoning: "Oil and gas company with no meaningful renewable claim for retail supply." },
  },
  Austria: {
    Verbund: { tier: "A", reasoning: "Generates almost all its power in its own hydro plants." },
    Kelag: { tier: "A", reasoning: "Carinthian utility supplying mainly from its own hydro plants." },
    "oekostrom AG": { tier: "A", reasoning: "Green supplier that builds and buys from Austrian renewable plants." },
    "AAE Naturstrom": { tier: "A", reasoning: "Supplies power from its own small hydro plants." },
    "Salzburg AG": { tier: "B", reasoning: "Regional utility with hydro generation and certificates from Austrian plants." },
    aWATTar: { tier: "C", reasoning: "Dynamic-price supplier; renewable share partly from certificates." },
    "Wien Energie": { tier: "D", reasoning: "City utility with gas-fired plants; green claims use certificates." },
    EVN: { tier: "D", reasoning: "Regional utility with a mixed fleet; green offers rely on certificates." },
    "Energie Steiermark": { tier: "D", reasoning: "Regional utility; renewable claims partly via certificates." },
  },
  Switzerland: {
    "Romande Energie": { tier: "A", reasoning: "Supplies mainly from its own hydro and solar plants." },
    ewz: { tier: "A", reasoning: "Zurich's utility, generating mostly from its own hydro plants." },
    IWB: { tier: "B", reasoning: "Basel's utility supplying renewable power from named plants." },
    Repower: { tier: "B", reasoning: "Hydro generator with renewable products tied to its plants." },
    BKW: { tier: "C", reasoning: "Hydro and other generation, plus market purchases." },
    Axpo: { tier: "C", reasoning: "Large hydro owner whose supply also includes nuclear and market power." },
    CKW: { tier: "C", reasoning: "Central Swiss utility with hydro and nuclear shares." },
  },
  Denmark: {
    Orsted: { tier: "A", reasoning: "Builds and operates large offshore wind farms." },
    Vindstod: { tier: "A", reasoning: "Supplies power from wind turbines owned by its members." },
    EWII: { tier: "D", reasoning: "Regional utility; green products backed by certificates." },
    Norlys: { tier: "D", reasoning: "Large retailer; renewable claims mostly via certificates." },
    OK: { tier: "D", reasoning: "Fuel retailer selling electricity with certificate-backed green claims." },
  },
  Sweden: {
    GodEl: { tier: "A", reasoning: "Non-profit supplier buying from Swedish wind and hydro producers." },
    Bixia: { tier: "B", reasoning: "Supplies renewable power tied to identified Nordic producers." },
    Fortum: { tier: "C", reasoning: "Hydro and nuclear generation with market purchases." },
    Vattenfall: { tier: "C", reasoning: "Swedish generation is largely hydro and nuclear." },
    "E.ON Sweden": { tier: "D", reasoning: "Green supply mostly backed by certificates." },
  },
  Norway: {
    Fjordkraft: { tier: "B", reasoning: "Supplies renewable power with certificates from Norwegian hydro." },
    Tibber: { tier: "B", reasoning: "Digital retailer matching supply with Nordic renewable certificates." },
    "Fortum Norway": { tier: "C", reasoning: "Market-based supply with certificates from the Nordic pool." },
    Hafslund: { tier: "C", reasoning: "Hydro owner whose retail supply also uses market purchases." },
  },
  Finland: {
    Helen: { tier: "C", reasoning: "Helsinki utility moving from coal and gas towards renewables." },
    Fortum: { tier: "C", reasoning: "Hydro and nuclear generation alongside market purchases." },
    "Vattenfall Finland": { tier: "D", reasoning: "Retail supply without Finnish generation; uses certificates." },
    "Lumme Energia": { tier: "D", reasoning: "Regional retailer with certificate-backed green claims." },
  },
  Poland: {
    Energa: { tier: "D", reasoning: "State-controlled group with some hydro and wind in a coal-heavy system." },
    "innogy Polska": { tier: "D", reasoning: "Retailer whose green offers rely on certificates." },
    PGE: { tier: "F", reasoning: "Largest Polish generator, dominated by coal and lignite." },
    Tauron: { tier: "F", reasoning: "Coal-heavy generator and supplier in southern Poland." },
    Enea: { tier: "F", reasoning: "Generation dominated by hard-coal plants." },
  },
  "United States": {
    "NextEra Energy": { tier: "A", reasoning: "Largest US owner of wind and solar generation." },
    Exelon: { tier: "C", reasoning: "Delivery utility; supply leans on nuclear and market power." },
    "Pacific Gas & Electric": { tier: "C", reasoning: "California utility with a high share of carbon-free supply." },
    "Duke Energy": { tier: "D", reasoning: "Large utility with coal and gas plants; green programmes rely on certificates." },
    "Dominion Energy": { tier: "D", reasoning: "Gas and nuclear utility; green tariffs backed by certificates." },
    AES: { tier: "D", reasoning: "Mixed generation portfolio; renewable claims partly via certificates." },
    "Southern Company": { tier: "F", reasoning: "Generation dominated by gas and coal." },
  },
  Canada: {
    "Hydro-Québec": { tier: "A", reasoning: "Generates nearly all its power from its own hydro dams." },
    "BC Hydro": { tier: "A", reasoning: "Crown utility generating mostly from its own hydro plants." },
    "Ontario Power Generation": { tier: "B", reasoning: "Nuclear and hydro generator with low-carbon output." },
    Enmax: { tier: "F", reasoning: "Alberta utility whose generation is largely gas-fired." },
  },
  Australia: {
    Powershop: { tier: "B", reasoning: "Retailer offering carbon-offset and renewable-backed supply." },
    "Red Energy": { tier: "C", reasoning: "Owned by a hydro generator; supply partly from the Snowy scheme." },
    "Origin Energy": { tier: "D", reasoning: "Large retailer with gas and coal plants; green offers use certificates." },
    EnergyAustralia: { tier: "D", reasoning: "Coal and gas generation; renewable claims via certificates." },
    AGL: { tier: "F", reasoning: "Australia's largest emitter, generation dominated by coal." },
  },
  "New Zealand": {
    "Meridian Energy": { tier: "A", reasoning: "Generates all its power from its own hydro and wind plants." },
    "Mercury Energy": { tier: "A", reasoning: "Generates from its own hydro, geothermal and wind plants." },
    "Contact Energy": { tier: "B", reasoning: "Mostly hydro and geothermal, with some gas-fired plants." },
    "Genesis Energy": { tier: "D", reasoning: "Hydro and wind plus the coal and gas Huntly station." },
  },
  Japan: {
    Looop: { tier: "B", reasoning: "New retailer offering renewable-matched plans backed by certificates." },
    "Kansai Electric": { tier: "C", reasoning: "Regional utility with nuclear and hydro alongside thermal plants." },
    TEPCO: { tier: "D", reasoning: "Tokyo utility relying heavily on gas and coal generation." },
    "Chubu Electric": { tier: "D", reasoning: "Regional utility with a thermal-heavy fleet." },
  },
  "Czech Republic": {
    "MND Energie": { tier: "D", reasoning: "Retailer from a gas-producing group; green offers via certificates." },
    "CEZ Prodej": { tier: "E", reasoning: "Retail arm of the coal and nuclear incumbent, supplying the standard mix." },
    "innogy CZ": { tier: "E", reasoning: "Retailer supplying the standard Czech grid mix." },
    Pre: { tier: "E", reasoning: "Prague Energy distribution, mainstream mix." },
    "E.ON Energie CR": { tier: "E", reasoning: "Supplies the standard Czech mix without a specific renewable claim." },
    "Centropol Energy": { tier: "E", reasoning: "Independent retailer supplying the general grid mix." },
  },
  Greece: {
    "Mytilineos Protergia": { tier: "C", reasoning: "Gas plants alongside a growing solar and wind portfolio." },
    Elpedison: { tier: "D", reasoning: "Gas-fired generator; renewable claims via certificates." },
    Volton: { tier: "D", reasoning: "Independent retailer relying on certificates." },
    NRG: { tier: "D", reasoning: "Retailer without significant own renewable generation." },
    Zenith: { tier: "D", reasoning: "Gas-focused retailer with certificate-backed green offers." },
    "Fysiko Aerio": { tier: "D", reasoning: "Gas company selling electricity backed by certificates." },
    Heron: { tier: "E", reasoning: "Gas-fired generator supplying the general Greek mix." },
    "PPC (Public Power Corporation)": { tier: "F", reasoning: "Incumbent with a lignite-heavy legacy fleet." },
  },
  Hungary: {
    "MVM (Magyar Villamos Művek)": { tier: "D", reasoning: "State group with nuclear and gas; green claims via certificates." },
    "MET Magyarorszag": { tier: "D", reasoning: "Energy trader; green supply relies on certificates." },
    "E.ON Hungary": { tier: "E", reasoning: "Supplies the standard Hungarian grid mix." },
    "Magyar Telekom Energy": { tier: "E", reasoning: "Telecom group's retailer supplying the general mix." },
  },
  Romania: {
    Hidroelectrica: { tier: "B", reasoning: "State hydro generator supplying from its own dams." },
    "Engie Romania": { tier: "C", reasoning: "Owns some Romanian wind farms alongside market supply." },
    "Restart Energy": { tier: "C", reasoning: "Retailer marketing renewable supply from Romanian producers." },
    "Tinmar Energy": { tier: "D", reasoning: "Trader and retailer relying on certificates." },
    "Electrica Furnizare": { tier: "E", reasoning: "Former state supplier delivering the standard mix." },
    "Enel Romania": { tier: "E", reasoning: "Supplies the standard Romanian grid mix." },
    "Premier Energy": { tier: "E", reasoning: "Retailer supplying the general grid mix." },
    "CEZ Vanzare": { tier: "E", reasoning: "Retailer supplying the standard mix." },
    "E.ON Energie Romania": { tier: "E", reasoning: "Supplies the standard Romanian mix." },
  },
  Bulgaria: {
    "NEK (Natsionalna Elektricheska Kompaniya)": { tier: "E", reasoning: "State wholesaler supplying the national mix." },
    "EVN Bulgaria": { tier: "E", reasoning: "Regional supplier delivering the standard mix." },
    "Eurohold Energy (formerly CEZ Bulgaria)": { tier: "E", reasoning: "Regional supplier delivering the standard mix." },
    "Energo-Pro Sales": { tier: "E", reasoning: "Regional supplier delivering the standard mix." },
  },
  Croatia: {
    "HEP (Hrvatska Elektroprivreda)": { tier: "D", reasoning: "State utility with substantial hydro; green tariff via certificates." },
    "GEN-I Croatia": { tier: "D", reasoning: "Trader and retailer relying on certificates." },
    "PETROL Croatia": { tier: "D", reasoning: "Fuel retailer's electricity arm; green claims via certificates." },
    "RWE Croatia": { tier: "E", reasoning: "Supplies the standard Croatian mix." },
    "E.ON Croatia": { tier: "E", reasoning: "Supplies the standard Croatian mix." },
  },
  Slovakia: {
    "Slovenske elektrarne": { tier: "C", reasoning: "Generation mostly nuclear and hydro." },
    "ZSE (Zapadoslovenska Energetika)": { tier: "D", reasoning: "Regional supplier with certificate-backed green offers." },
    "VSE (Vychodoslovenska energetika)": { tier: "D", reasoning: "Regional supplier with certificate-backed green offers." },
    "SSE (Stredoslovenska energetika)": { tier: "D", reasoning: "Regional supplier with certificate-backed green offers." },
    "MAGNA Energia": { tier: "D", reasoning: "Independent retailer relying on certificates." },
    "CEZ Slovensko": { tier: "E", reasoning: "Supplies the standard Slovak mix." },
  },
  Slovenia: {
    "HSE (Holding Slovenske Elektrarne)": { tier: "D", reasoning: "State group with hydro and a coal plant; green offers via certificates." },
    "GEN-I": { tier: "D", reasoning: "Trader and retailer relying on certificates." },
    "Elektro Energija": { tier: "D", reasoning: "Retailer with certificate-backed green offers." },
    "Petrol Energetika": { tier: "D", reasoning: "Fuel group's energy arm; green claims via certificates." },
    E3: { tier: "D", reasoning: "Regional retailer relying on certificates." },
    "Energija plus": { tier: "D", reasoning: "Regional retailer relying on certificates." },
  },
  Lithuania: {
    "Elektrum Lietuva": { tier: "C", reasoning: "Part of a hydro-heavy Baltic group, with market purchases." },
    Ignitis: { tier: "D", reasoning: "State group building wind; retail green claims via certificates." },
    "Enefit Lithuania": { tier: "E", reasoning: "Supplies the standard Lithuanian mix." },
    "Inter RAO Lietuva": { tier: "E", reasoning: "Trader supplying the general grid mix." },
  },
  Latvia: {
    Latvenergo: { tier: "C", reasoning: "Daugava hydro plants plus gas-fired combined heat and power." },
    "Tet (Latvian electricity arm)": { tier: "D", reasoning: "Telecom group's retailer relying on certificates." },
    "Enefit Latvia": { tier: "E", reasoning: "Supplies the standard Latvian mix." },
  },
  Estonia: {
    "Elektrum Eesti": { tier: "C", reasoning: "Part of a hydro-heavy Baltic group, with market purchases." },
    "220 Energia": { tier: "D", reasoning: "Independent retailer relying on certificates." },
    "Eesti Energia (Enefit)": { tier: "E", reasoning: "State group with an oil-shale legacy, supplying the standard mix." },
    Alexela: { tier: "E", reasoning: "Fuel retailer supplying the general grid mix." },
    "Imatra Elekter": { tier: "E", reasoning: "Retailer supplying the general grid mix." },
  },
  Cyprus: {
    "EAC (Electricity Authority of Cyprus)": { tier: "F", reasoning: "State utility generating almost entirely from oil." },
  },
  Luxembourg: {
    Enovos: { tier: "D", reasoning: "Incumbent retailer; green offers backed by certificates." },
    LEO: { tier: "D", reasoning: "Municipal retailer relying on certificates." },
    Sudgaz: { tier: "D", reasoning: "Gas retailer selling electricity with certificate-backed claims." },
    Eida: { tier: "D", reasoning: "Small retailer relying on certificates." },
  },
  Malta: {
    Enemalta: { tier: "D", reasoning: "Power mostly from gas plants and imports; renewable claims via certificates." },
  },
};
