// The Insights view: how the figures of the other views come about, the user's carbon factor now,
// the sources, the rules of the health score and the country table.

import { useEffect, useState, type KeyboardEvent, type ReactNode } from "react";
import { openExternal } from "../../bridge/shell";
import { GRID_INTENSITY_DATASET_URL, GRID_INTENSITY_SOURCE_LABEL } from "../../carbon/gridIntensity";
import { resolveGridIntensity, type GridIntensityResolution } from "../../carbon/model";
import { SUPPLIER_TIERS } from "../../carbon/suppliers";
import { Card } from "../../components/Card";
import { LeafMark } from "../../components/LeafMark";
import { COUNTRY_CHANGED_EVENT, PROVIDER_CHANGED_EVENT, navigateTo } from "../../lib/pageEvents";
import { CE_DELFT_LABELS_URL, GHG_SCOPE2_URL, GRID_DATA_DOMAIN, IEA_PROCUREMENT_URL } from "../../lib/settings";
import { ONBOARDING_DATA_KEY } from "../../lib/storageKeys";
import { TIER_COLOURS, TIER_LETTERS, carbonFactorLines, countryRows, tierShareText } from "./model";

// The light blue of links, lightened a little (hue kept) to read at 4.5:1 down to the green end of the page.
const LINK = "cursor-pointer text-[#B6D5FF] underline";

function onActivate(fn: () => void) {
  return {
    role: "link",
    tabIndex: 0,
    onClick: fn,
    onKeyDown: (e: KeyboardEvent) => {
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        fn();
      }
    },
  };
}

// The blue of a letter on its tier's colour, darkened (hue kept) where that colour is too light a fill for it.
const TIER_LETTER_COLOURS: Partial<Record<string, string>> = { E: "#04084C" };

function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  const open = () => openExternal(href).catch((e) => console.error("[Insights] openExternal failed:", e));
  return (
    <span className={LINK} {...onActivate(open)}>
      {children}
    </span>
  );
}

function Section({ title, subtitle, children }: { title: string; subtitle?: string; children: ReactNode }) {
  return (
    <Card className="mb-4">
      <h3 className="m-0 text-[18px] font-semibold">{title}</h3>
      {subtitle && <div className="mt-1 text-[13px] text-white/80">{subtitle}</div>}
      <div className="mt-3 text-[14px] leading-relaxed text-white/85">{children}</div>
    </Card>
  );
}

const SCORE_SIGNALS: [string, string, string][] = [
  ["Uptime", "25 percent", "How long since your last full restart"],
  ["Disk usage", "25 percent", "How much of your SSD is occupied"],
  ["RAM usage", "20 percent", "Memory pressure right now"],
  ["CPU load", "15 percent", "Processor activity right now"],
  ["GPU load", "15 percent", "Graphics processor activity right now"],
];

const QUALITY_ROWS: [string, string, string][] = [
  ["#1ECB77", "Verified", "Your provider is fully classified using public data"],
  ["#facc15", "Estimated", "Tier multiplier applied to country average"],
  ["rgba(255,255,255,0.4)", "Country average", "No provider data, using national grid intensity"],
];

export function InsightsView() {
  const [resolution, setResolution] = useState<GridIntensityResolution>(() => resolveGridIntensity());

  useEffect(() => {
    const again = () => setResolution(resolveGridIntensity());
    const onStorage = (e: StorageEvent) => {
      if (e.key === ONBOARDING_DATA_KEY) again();
    };
    window.addEventListener(COUNTRY_CHANGED_EVENT, again);
    window.addEventListener(PROVIDER_CHANGED_EVENT, again);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(COUNTRY_CHANGED_EVENT, again);
      window.removeEventListener(PROVIDER_CHANGED_EVENT, again);
      window.removeEventListener("storage", onStorage);
    };
  }, []);

  const factor = carbonFactorLines(resolution);
  const rows = countryRows();

  return (
    <div className="p-6 text-white">
      <div className="mb-5 flex items-center gap-3">
        <LeafMark size={20} />
        <div>
          <h1 className="m-0 text-[24px] font-bold">Insights</h1>
          <div className="mt-0.5 text-[13px] text-white/70">Understand the numbers behind your digital carbon footprint</div>
        </div>
      </div>
      <h2 className="mb-4 mt-0 text-[20px] font-semibold">How Velmo Calculates Your Carbon Impact</h2>

      <Section title="Methodology">
        <h4 className="m-0 mb-1 text-[15px] font-semibold text-white">Agent (realtime emissions)</h4>
        <p className="mt-0">
          Velmo combines two data layers to estimate your digital carbon emissions. We start with country-level grid intensity from
          Ember Climate, an independent climate think tank publishing peer-reviewed annual electricity data for over 200 countries. We
          then apply a provider-tier multiplier based on the GHG Protocol Scope 2 framework, recognising that different energy
          suppliers have different real climate impacts even within the same country.
        </p>
        <h4 className="m-0 mb-1 text-[15px] font-semibold text-white">Cleaning (lifecycle savings)</h4>
        <p className="mt-0">
          When you delete files, we apply a lifecycle model with two components: live-storage energy and an embodied manufacturing
          share. Live energy is the kWh we estimate would have been spent keeping that data alive on your drive, multiplied by your
          country&apos;s grid carbon intensity. Embodied captures the manufacturing footprint avoided when your drive does not need to
          be upgraded sooner.
        </p>
        <p>
          Live energy alone undersells the impact, because most of a drive&apos;s lifetime carbon comes from manufacturing, not the
          electricity it pulls. Embodied alone would ignore the ongoing power draw in grids that still burn fossil fuels. Combining
          them gives a more honest picture of what you avoid per GB cleaned.
        </p>
        <p>
          Assumptions: live storage at 0.6 kWh per TB per year (industry average for powered consumer SSDs); forward horizon equal to
          each file&apos;s actual age capped at 10 years, falling back to a conservative 3-year default when age is unknown; embodied
          share at 0.12 kgCO2 per GB, a midpoint from published consumer-SSD lifecycle studies allocated per-GB across a typical
          5-year drive life.
        </p>
        <p className="mb-0">
          Limits: these are estimates, not measurements. Actual savings depend on drive type (SSD or HDD, local or cloud-synced), how
          long the files would have stayed on disk, whether you would have upgraded to a larger drive, and the carbon mix of the
          electricity you use at the specific time of day. Treat the numbers as directional, not as audit-grade accounting.
        </p>
      </Section>

      <Section title="Data Quality Tiers">
        {QUALITY_ROWS.map(([colour, label, text]) => (
          <div key={label} className="mb-2 flex items-center gap-2.5">
            <span className="inline-block h-2.5 w-2.5 shrink-0 rounded-full" style={{ background: colour }} />
            <span className="font-semibold text-white">{label}</span>
            <span>{text}</span>
          </div>
        ))}
      </Section>

      <Section title="Provider tiers explained">
        {TIER_LETTERS.map((letter, i) => (
          <div
            key={letter}
            data-testid={`tier-${letter}`}
            className={`grid items-center gap-3 py-2 ${i > 0 ? "border-t border-white/10" : ""}`}
            style={{ gridTemplateColumns: "44px 1fr 140px" }}
          >
            <span
              className="flex h-8 w-8 items-center justify-center rounded-lg font-bold text-[#0914C1]"
              style={{ background: TIER_COLOURS[letter], color: TIER_LETTER_COLOURS[letter] }}
            >
              {letter}
            </span>
            <div>
              <div className="font-semibold text-white">{SUPPLIER_TIERS[letter].label}</div>
              <div className="text-[13px] text-white/80">{SUPPLIER_TIERS[letter].description}</div>
            </div>
            <div className="text-right">{tierShareText(letter)}</div>
          </div>
        ))}
      </Section>

      <Section title="Your current carbon factor">
        <div data-testid="carbon-factor">
          {factor.kind === "unset" ? (
            <div>Set your country and provider in Profile for accurate calculations.</div>
          ) : (
            <>
              <div>{factor.country}</div>
              <div>{factor.provider}</div>
              <div className="font-bold text-white">{factor.effective}</div>
            </>
          )}
        </div>
        <div className="mt-2">
          <span className={LINK} {...onActivate(() => navigateTo("profile"))}>
            Change in Profile
          </span>
        </div>
      </Section>

      <Section title="Sources">
        <p className="m-0 text-[12px]">
          Grid intensity: <ExternalLink href={GRID_INTENSITY_DATASET_URL}>{GRID_INTENSITY_SOURCE_LABEL}</ExternalLink>, {GRID_DATA_DOMAIN}
          <br />
          Provider methodology: <ExternalLink href={GHG_SCOPE2_URL}>GHG Protocol Scope 2 (2015)</ExternalLink>,{" "}
          <ExternalLink href={IEA_PROCUREMENT_URL}>IEA Renewable Electricity Procurement framework</ExternalLink>,{" "}
          <ExternalLink href={CE_DELFT_LABELS_URL}>CE Delft Stroometiketten (NL specific)</ExternalLink>.
        </p>
      </Section>

      <Section title="How We Score System Health" subtitle="The 0 to 100 number on the System page, signal by signal.">
        <p className="mt-0">Your system health score combines five signals weighted by their long-term impact on device performance:</p>
        <ul className="my-2 pl-5">
          {SCORE_SIGNALS.map(([label, weight, detail]) => (
            <li key={label}>
              <strong className="text-white">{label}</strong> · {weight} · {detail}
            </li>
          ))}
        </ul>
        <p>
          Each signal is rated Healthy (100 points), Moderate (60 points), or Critical (20 points). The weighted sum is then adjusted:
          any signal in the critical band caps the score at 70, and two or more signals at moderate or worse cap the score at 85.
        </p>
        <p className="mb-0">
          This is why a device with several days of uptime and high disk usage scores lower than one with everything healthy, even if
          instantaneous CPU and RAM look fine.
        </p>
      </Section>

      <Section title="Country Details" subtitle="Residential electricity price and grid carbon intensity by country.">
        <div role="table" data-testid="country-table">
          <div
            role="row"
            className="grid px-2 pb-2 text-[11px] uppercase tracking-wide text-white/85"
            style={{ gridTemplateColumns: "2fr 1fr 0.8fr 1.2fr" }}
          >
            <span role="columnheader">Country</span>
            <span role="columnheader" className="text-right">Price per kWh (local)</span>
            <span role="columnheader" className="text-right">Currency</span>
            <span role="columnheader" className="text-right">Grid intensity (gCO₂/kWh)</span>
          </div>
          {rows.map((r, i) => (
            <div
              key={r.name}
              role="row"
              className={`grid rounded px-2 py-1.5 text-white/95 ${i % 2 === 0 ? "bg-white/5" : ""}`}
              style={{ gridTemplateColumns: "2fr 1fr 0.8fr 1.2fr" }}
            >
              <span role="cell">{r.name}</span>
              <span role="cell" className="text-right">{r.price}</span>
              <span role="cell" className="text-right">{r.currency}</span>
              <span role="cell" className="text-right">{r.intensity}</span>
            </div>
          ))}
        </div>
        <div className="mt-2 text-[12px] text-white/75">
          Residential averages, 2025. Actual prices vary by provider, tariff, and consumption band.
        </div>
      </Section>

      <Section title="What Is a kWh?" subtitle="A quick primer on the unit that drives your bill.">
        <p className="mt-0">
          A kilowatt-hour, or kWh, is the amount of energy used by a 1000 watt device running for one full hour. It is the standard
          unit on every electricity bill, because it ties two things together: how much power a device draws, and how long it runs for.
        </p>
        <p>
          A typical working laptop pulls about 50 watts. That means it takes roughly 20 hours of continuous laptop use to burn through a
          single kWh. Put another way, leave a laptop on for 8 hours a day and you will use about 0.4 kWh per day, or 12 kWh per month.
        </p>
        <p className="mb-0">
          Scale that up and you can see why buildings dwarf devices. A typical Dutch household uses around 3000 kWh of electricity per
          year across lighting, appliances, heating auxiliaries, and electronics combined.
        </p>
      </Section>

      <Section title="Digital Carbon Basics" subtitle="How your device activity translates into CO2 emissions.">
        <p className="mt-0">
          Every kWh of electricity you consume is tied to a grid intensity, measured in kilograms of CO2 per kWh. The number depends on
          the fuel mix that was burned or harnessed to generate that power: coal and gas push intensity up, while hydro, wind, solar,
          and nuclear pull it down.
        </p>
        <p>
          The Netherlands grid averages roughly 0.386 kgCO2 per kWh. A renewables-heavy grid like Norway, which runs mostly on hydro, is
          close to zero. Coal-heavy grids can climb several times higher than the Dutch average for the same kWh of consumption.
        </p>
        <p className="mb-0">Velmo estimates your savings using your country&apos;s grid intensity.</p>
      </Section>
    </div>
  );
}
