// The Dashboard: the greeting, the savings cards, the machine's live impact with a tip of the day,
// the monthly progress against the target, this month's savings by source, the last scan's tiles and
// the week's emissions. Reads the hosted savings and statistics, and the backend's power readings
// every 5 s while the window is shown.

import { memo, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Euro, FileText, HardDrive, Info, Leaf, Zap } from "lucide-react";
import { invoke } from "../../bridge/commands";
import { countryGridKgPerKwh, formatMoney, getCountryPricing, resolveGridIntensity } from "../../carbon/model";
import { Card } from "../../components/Card";
import { HoverTip } from "../../components/InfoTip";
import { LeafMark } from "../../components/LeafMark";
import { usePolled } from "../../hooks/usePolled";
import { useSharedState } from "../../hooks/useSharedState";
import { getUser } from "../../hosted/auth";
import { fetchSavingsCreatedSince, fetchSavingsDatedSince } from "../../hosted/carbonSavings";
import { fetchDailyCo2Since } from "../../hosted/dailyStats";
import { monthStartIso } from "../../hosted/dates";
import { fetchProfileNames } from "../../hosted/profiles";
import { CARBON_SAVED_EVENT, COUNTRY_CHANGED_EVENT, NAVIGATE_TO_EVENT, SCAN_COMPLETED_EVENT } from "../../lib/pageEvents";
import {
  CLEAN_STREAK_KEY,
  LAST_SCAN_DATA_KEY,
  LAST_SCAN_TIMESTAMP_KEY,
  MONTHLY_CO2_TARGET_KEY,
  ONBOARDING_DATA_KEY,
  TRIGGER_FULL_SCAN_KEY,
  readKey,
  writeKey,
} from "../../lib/storageKeys";
import {
  EMPTY_BUCKETS,
  LIVE_POLL_MS,
  MONTH_NAMES,
  NO_READINGS,
  YEAR_CHOICES,
  cleanStreak,
  countryOf,
  dateKey,
  defaultWindowStart,
  energySavedKwh,
  energySavedText,
  greetingName,
  lastScannedText,
  liveFigures,
  monthBuckets,
  monthlyBarPx,
  monthlyBars,
  monthlyTarget,
  parseLastScan,
  readingOf,
  savingTotals,
  scanTiles,
  sourceSegments,
  tipOfTheDay,
  weeklyBarPx,
  weeklyBarText,
  weeklyPoints,
  weeklyTotalText,
  type Buckets,
  type LastScanSummary,
  type LiveReadings,
  type MonthStart,
  type SavingRecord,
  type WeeklyPoint,
} from "./model";

/** A savings or scan card on the brand gradient: title and icon, the value on one line, a caption. */
export function StatCard({ title, value, subtitle, icon, tip, testId }: { title: string; value: string; subtitle?: string; icon?: ReactNode; tip?: string; testId?: string }) {
  return (
    <div
      className="grid min-w-0 grid-rows-[minmax(32px,auto)_40px_20px] gap-1 rounded-card bg-linear-to-br from-brand-blue to-brand-green-deep p-6 text-white"
      style={{ boxShadow: "0 4px 16px rgba(0,0,0,0.2)" }}
    >
      {/* Four tiles in a row leave a title about 120 px beside its icon: the icon reaches 8 px into
          the padding, so that "Potential CO₂" still fits a line beside it with room to spare. */}
      <div className="flex items-start justify-between gap-1.5 text-[14px] leading-5 text-white/80">
        <span className="inline-flex min-w-0 items-center gap-1.5" data-testid="tile-title">
          {title}
          {tip && (
            <HoverTip text={tip} width={240} side="below" className="inline-flex cursor-help align-middle text-white/80">
              <Info size={12} aria-label={`About ${title}`} role="img" />
            </HoverTip>
          )}
        </span>
        {icon && <span className="-mr-2 shrink-0 rounded-[8px] bg-white/20 p-2 text-white" data-testid="tile-icon">{icon}</span>}
      </div>
      <div data-testid={testId} title={value} className="overflow-hidden text-ellipsis whitespace-nowrap text-[28px] leading-[34px] font-semibold">
        {value}
      </div>
      <div className="text-[12px] leading-4 text-white/80">{subtitle}</div>
    </div>
  );
}

/**
 * The least height of a weekly bar that holds its label. The label (10 px text on a 15 px line,
 * 2 px above the foot) reaches 17 px up the bar, and white stands at 4.5:1 on the bar's
 * blue-to-green gradient only over its lower three fifths, so the label goes inside from 30 px and a
 * lower bar carries it just above. Inside a bar of 17 to 29 px its top lay on the green, at 2.7:1.
 */
const BAR_LABEL_PX = 30;

function Spinner() {
  return <span role="progressbar" aria-label="Loading" className="inline-block size-4 animate-spin rounded-full border-2 border-white/30 border-t-white" />;
}

// Memoised on its text: a poll that leaves a figure unchanged leaves its cell alone.
const LiveCell = memo(function LiveCell({ label, value, ready, testId }: { label: string; value: string; ready: boolean; testId: string }) {
  return (
    <div className="flex flex-col gap-0.5">
      <div data-testid={testId} className="min-h-7 text-[22px] font-semibold">
        {ready ? <span className="animate-[velmo-fade-in_0.3s_ease]">{value}</span> : <Spinner />}
      </div>
      <div className="text-[12px] text-white/80">{label}</div>
    </div>
  );
});

function Picker<T extends string | number>({
  label,
  open,
  onToggle,
  options,
  chosen,
  onChoose,
  shown,
}: {
  label: string;
  open: boolean;
  onToggle: () => void;
  options: readonly T[];
  chosen: T;
  onChoose: (v: T) => void;
  shown: (v: T) => string;
}) {
  return (
    <div className="relative" data-picker>
      <button type="button" aria-label={label} aria-expanded={open} onClick={onToggle} className="cursor-pointer rounded-chip border border-white/25 bg-white/10 px-2.5 py-1 text-[13px] whitespace-nowrap text-white">
        {shown(chosen)} ▾
      </button>
      {open && (
        <ul role="listbox" aria-label={label} className="absolute z-20 mt-1 max-h-60 min-w-32 overflow-auto rounded-control border border-white/20 bg-[#0b1a3a] p-1">
          {options.map((o) => (
            <li key={String(o)} role="option" aria-selected={o === chosen}>
              <button
                type="button"
                onClick={() => onChoose(o)}
                className={`w-full cursor-pointer rounded-[6px] border-none bg-transparent px-2 py-1 text-left text-[13px] hover:bg-white/10 ${o === chosen ? "text-brand-green" : "text-white"}`}
              >
                {shown(o)}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/**
 * The machine's live draw and what it means, read every 5 s while the window is shown. The readings
 * live here rather than in the Dashboard, so a poll renders this card alone, and a reading equal to
 * the last one renders nothing.
 */
const LiveImpact = memo(function LiveImpact({ country }: { country: string | null }) {
  const alive = useRef(true);
  const [live, setLive] = useSharedState<LiveReadings>(NO_READINGS);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  usePolled(async () => {
    try {
      const [cpu, gpu] = await Promise.all([invoke("get_cpu_realtime_watts"), invoke("get_gpu_energy_status")]);
      if (!alive.current) return;
      setLive({
        cpuWatts: readingOf(cpu, "current_watts"),
        gpuWatts: readingOf(gpu, "current_watts"),
        cpuJoulesToday: readingOf(cpu, "accumulated_joules_today"),
        gpuJoulesToday: readingOf(gpu, "accumulated_joules_today"),
      });
    } catch {
      // A failed reading leaves the last ones in place, without a word.
    }
  }, LIVE_POLL_MS);

  const now = new Date();
  const pricing = getCountryPricing(country);
  const f = liveFigures(live, resolveGridIntensity().gPerKwh, pricing.pricePerKwh);
  return (
    <Card data-testid="live-impact">
      <h2 className="m-0 text-[18px] font-bold">Live Impact</h2>
      <div className="mb-4 text-[13px] text-white/70">Your laptop's energy use and emissions right now</div>
      <div className="grid grid-cols-2 gap-6">
        <div>
          <div className="mb-2 text-[12px] font-semibold tracking-wide text-white/70 uppercase">Right now</div>
          <div className="flex flex-col gap-3">
            <LiveCell testId="live-watts" label="Drawing right now" ready={f.ready} value={`${f.watts.toFixed(1)} W`} />
            <LiveCell testId="live-per-hour" label="Per hour" ready={f.ready} value={`${f.gramsPerHour.toFixed(1)} gCO2/h`} />
            {country && <LiveCell testId="live-per-day" label="Per day at this rate" ready={f.ready} value={formatMoney(f.moneyPerDay, pricing)} />}
          </div>
        </div>
        <div>
          <div className="mb-2 text-[12px] font-semibold tracking-wide text-white/70 uppercase">Today so far</div>
          <div className="flex flex-col gap-3">
            <LiveCell testId="live-energy" label="Energy used" ready={f.ready} value={`${f.whToday.toFixed(1)} Wh`} />
            <LiveCell testId="live-carbon" label="Carbon emitted" ready={f.ready} value={`${Math.round(f.gramsToday)} gCO2`} />
            {country && <LiveCell testId="live-cost" label="Energy cost" ready={f.ready} value={formatMoney(f.moneyToday, pricing)} />}
          </div>
        </div>
      </div>
      <div data-testid="live-tip" className="mt-4 min-h-5 text-[13px] text-white/80">
        {f.ready && <span className="animate-[velmo-fade-in_0.3s_ease]">{tipOfTheDay(now, f)}</span>}
      </div>
    </Card>
  );
});

export function DashboardView() {
  const alive = useRef(true);
  const [name, setName] = useState<string | null>(null);
  const [country, setCountry] = useState<string | null>(() => countryOf(readKey(ONBOARDING_DATA_KEY)));
  const [records, setRecords] = useState<SavingRecord[]>([]);
  const [totals, setTotals] = useState({ totalKg: 0, yearKg: 0, fileCleaningKg: 0 });
  const [buckets, setBuckets] = useState<Buckets>(EMPTY_BUCKETS);
  const [week, setWeek] = useState<WeeklyPoint[]>([]);
  const [streak, setStreak] = useState(0);
  const [windowStart, setWindowStart] = useState<MonthStart>(() => defaultWindowStart(new Date()));
  const [openPicker, setOpenPicker] = useState<"month" | "year" | null>(null);
  const [scan, setScan] = useState<LastScanSummary | null>(() => parseLastScan(readKey(LAST_SCAN_DATA_KEY)));

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    const { data } = await getUser();
    const user = data.user;
    if (!user || !alive.current) return;
    const profile = await fetchProfileNames(user.id).catch(() => ({ data: null, error: { message: "failed" } }));
    const found = greetingName({
      profile: profile.data,
      profileFailed: profile.data === null && profile.error !== null,
      metadata: user.user_metadata,
      email: user.email,
    });
    if (!alive.current) return;
    if (found) setName(found);
    const now = new Date();
    const stats = await fetchDailyCo2Since(user.id, dateKey(now, 6)).catch(() => null);
    if (!alive.current) return;
    if (stats && !stats.error && stats.data) {
      setWeek(weeklyPoints(stats.data, now));
      const s = cleanStreak(stats.data, now);
      setStreak(s);
      writeKey(CLEAN_STREAK_KEY, String(s));
    }
    const month = await fetchSavingsCreatedSince(user.id, monthStartIso(now)).catch(() => null);
    if (!alive.current) return;
    setBuckets(monthBuckets(month?.data ?? []));
    const all = await fetchSavingsDatedSince(user.id).catch(() => null);
    if (!alive.current) return;
    if (all && !all.error && all.data) {
      setRecords(all.data);
      setTotals(savingTotals(all.data, now.getFullYear()));
    }
  }, []);

  useEffect(() => {
    load().catch(() => undefined);
    const onSaved = () => load().catch(() => undefined);
    const onScan = (e: Event) => {
      const detail = (e as CustomEvent).detail as LastScanSummary | null;
      setScan(detail ?? null);
      writeKey(LAST_SCAN_DATA_KEY, JSON.stringify(detail ?? null));
    };
    const onCountry = () => setCountry(countryOf(readKey(ONBOARDING_DATA_KEY)));
    const onStorage = (e: StorageEvent) => {
      if (e.key === ONBOARDING_DATA_KEY) onCountry();
    };
    window.addEventListener(CARBON_SAVED_EVENT, onSaved);
    window.addEventListener(SCAN_COMPLETED_EVENT, onScan);
    window.addEventListener(COUNTRY_CHANGED_EVENT, onCountry);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(CARBON_SAVED_EVENT, onSaved);
      window.removeEventListener(SCAN_COMPLETED_EVENT, onScan);
      window.removeEventListener(COUNTRY_CHANGED_EVENT, onCountry);
      window.removeEventListener("storage", onStorage);
    };
  }, [load]);

  // A press outside an open picker closes it.
  useEffect(() => {
    if (!openPicker) return;
    const onDown = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.("[data-picker]")) setOpenPicker(null);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [openPicker]);

  const now = new Date();
  const pricing = getCountryPricing(country);
  const gridKg = countryGridKgPerKwh(country);
  const kwhSaved = energySavedKwh(totals.fileCleaningKg, gridKg);
  const target = monthlyTarget(readKey(MONTHLY_CO2_TARGET_KEY));
  const bars = monthlyBars(windowStart, records, target, now);
  const { kept, sumKg } = sourceSegments(buckets);
  const tiles = scanTiles(scan);
  const runFullScan = () => {
    writeKey(TRIGGER_FULL_SCAN_KEY, "true");
    window.dispatchEvent(new CustomEvent(NAVIGATE_TO_EVENT, { detail: "clean" }));
  };

  return (
    <div className="flex flex-col gap-5 p-6 text-white" data-testid="dashboard">
      <div>
        <h1 className="m-0 flex items-center gap-2 text-[24px] font-bold">
          <LeafMark size={20} motion="static" />
          {name ? `Welcome back, ${name}` : "Welcome back"}
        </h1>
        <div className="mt-1 text-[13px] text-white/70">Here's your digital carbon footprint overview</div>
      </div>

      <div className="grid grid-cols-2 gap-4 min-[960px]:grid-cols-3">
        <StatCard
          title="CO2 Saved"
          testId="co2-saved"
          value={`${totals.totalKg.toFixed(1)} kg`}
          subtitle="kg CO2 avoided"
          icon={<Leaf size={16} />}
          tip="Total CO2 emissions avoided through your cleaning and optimization actions."
        />
        <StatCard
          title="Energy Saved"
          testId="energy-saved"
          value={`${energySavedText(kwhSaved)} kWh`}
          subtitle="kWh saved"
          icon={<Zap size={16} />}
          tip={`Calculated from your CO2 savings using your country's grid intensity (${pricing.countryName}: ${gridKg.toFixed(3)} kgCO2/kWh). Represents the electricity you would have otherwise consumed. See Insights > Methodology for the full calculation.`}
        />
        <StatCard
          title="Expenses Saved"
          testId="expenses-saved"
          value={formatMoney(kwhSaved * pricing.pricePerKwh, pricing)}
          subtitle={`based on ${pricing.countryName} energy price`}
          icon={<Euro size={16} />}
          tip={`Energy saved × your country's average electricity price (${pricing.currencySymbol}${pricing.pricePerKwh}/kWh in ${pricing.countryName}). Represents the money you would have otherwise spent on electricity. See Insights > Methodology for the full calculation.`}
        />
      </div>

      <LiveImpact country={country} />

      <div className="grid grid-cols-2 gap-4">
        <Card data-testid="monthly-progress">
          <div className="flex flex-wrap items-start justify-between gap-2">
            <div className="min-w-[140px] flex-1">
              <h2 className="m-0 text-[18px] font-bold">Monthly Progress</h2>
              <div className="text-[13px] text-white/75">CO₂ saved through cleaning and optimisation actions</div>
            </div>
            <span className="rounded-chip bg-white/12 px-2.5 py-1 text-[12px] whitespace-nowrap" data-testid="year-to-date">
              Year to Date {totals.yearKg.toFixed(1)} kg
            </span>
          </div>
          <div className="my-3 flex flex-wrap items-center gap-2 text-[13px]">
            From:
            <Picker
              label="Start month"
              open={openPicker === "month"}
              onToggle={() => setOpenPicker((p) => (p === "month" ? null : "month"))}
              options={MONTH_NAMES.map((_, i) => i)}
              chosen={windowStart.month}
              shown={(i) => MONTH_NAMES[i]}
              onChoose={(month) => {
                setWindowStart((w) => ({ ...w, month }));
                setOpenPicker(null);
              }}
            />
            <Picker
              label="Start year"
              open={openPicker === "year"}
              onToggle={() => setOpenPicker((p) => (p === "year" ? null : "year"))}
              options={YEAR_CHOICES}
              chosen={windowStart.year as (typeof YEAR_CHOICES)[number]}
              shown={(y) => String(y)}
              onChoose={(year) => {
                setWindowStart((w) => ({ ...w, year }));
                setOpenPicker(null);
              }}
            />
          </div>
          <div className="flex h-[170px] items-end justify-around gap-3">
            {bars.map((b) => (
              // The other months are dimmed in their bars; their figures only a little, to stay readable.
              <div key={b.key} data-month={b.key} className="flex flex-col items-center gap-1">
                <div className="flex items-end gap-1">
                  {[
                    { v: b.actualKg, cls: "bg-linear-to-t/srgb from-brand-blue to-brand-green", kind: "actual" },
                    { v: b.targetKg, cls: "bg-white/25", kind: "target" },
                  ].map((x) => (
                    <div key={x.kind} className="flex flex-col items-center gap-0.5">
                      <span className={`text-[11px] ${b.current ? "" : "text-white/85"}`}>{x.v.toFixed(1)}</span>
                      <div data-bar={x.kind} className={`w-6 rounded-t-[4px] ${x.cls} ${b.current ? "" : "opacity-60"}`} style={{ height: monthlyBarPx(x.v, bars) }} />
                    </div>
                  ))}
                </div>
                <div className={`text-[12px] ${b.current ? "text-white" : "text-white/85"}`}>{b.name}</div>
              </div>
            ))}
          </div>
          <div className="mt-2 flex gap-4 text-[12px] text-white/70">
            <span className="inline-flex items-center gap-1">
              <span className="size-2.5 rounded-full bg-brand-green" /> Actual (kg)
            </span>
            <span className="inline-flex items-center gap-1">
              <span className="size-2.5 rounded-full bg-white/25" /> Target (kg)
            </span>
          </div>
        </Card>

        <Card data-testid="savings-by-source">
          <div className="flex flex-wrap items-start justify-between gap-2">
            <div className="min-w-[140px] flex-1">
              <h2 className="m-0 text-[18px] font-bold">Savings by Source</h2>
              <div className="text-[13px] text-white/85">How your CO2 reductions break down this month</div>
            </div>
            <span className="rounded-chip bg-white/12 px-2.5 py-1 text-[12px] whitespace-nowrap" data-testid="this-month">
              This month {sumKg.toFixed(1)} / {target.toFixed(1)} kg
            </span>
          </div>
          <div className="mt-4 flex h-8 overflow-hidden rounded-[8px] bg-white/8">
            {kept.map((k) => (
              <div key={k.key} data-segment={k.key} style={{ width: `${k.percent}%`, background: k.color }} />
            ))}
          </div>
          <ul className="m-0 mt-3 flex list-none flex-col gap-1.5 p-0 text-[13px]">
            {kept.map((k) => (
              <li key={k.key} className="flex items-center gap-2">
                <span className="size-2.5 rounded-full" style={{ background: k.color }} />
                <span className="flex-1">{k.label}</span>
                <span>{k.kg.toFixed(1)} kg</span>
              </li>
            ))}
          </ul>
        </Card>
      </div>

      <div className="grid grid-cols-2 gap-4 min-[960px]:grid-cols-4">
        <StatCard title="Cleanable Space" testId="tile-space" value={tiles.space} subtitle={tiles.hasData ? "From last scan" : "Run a scan to see results"} icon={<HardDrive size={16} />} />
        <StatCard title="Potential CO₂ Savings" testId="tile-co2" value={tiles.co2} subtitle={tiles.hasData ? "By cleaning files" : "Run a scan to see results"} icon={<Leaf size={16} />} />
        <StatCard title="Files Found" testId="tile-files" value={tiles.files} subtitle={tiles.hasData ? "Ready to clean" : "Run a scan to see results"} icon={<FileText size={16} />} />
        <StatCard title="Clean Streak" testId="tile-streak" value={String(streak)} subtitle="Days in a row" icon={<Zap size={16} />} />
      </div>

      <div className="flex items-center justify-between">
        <span className="text-[13px] text-white/70" data-testid="last-scanned">
          {lastScannedText(readKey(LAST_SCAN_TIMESTAMP_KEY))}
        </span>
        <button type="button" onClick={runFullScan} className="cursor-pointer rounded-control border-none bg-action-green px-4 py-2 text-[13px] font-semibold text-white hover:bg-action-green-hover">
          Run Full File Scan
        </button>
      </div>

      <Card data-testid="weekly-emissions">
        <div className="flex items-start justify-between gap-2">
          <div>
            <h2 className="m-0 text-[18px] font-bold">Weekly Carbon Emissions</h2>
            <div className="text-[13px] text-white/75">CO₂ emitted by your device each day</div>
          </div>
          <span className="text-[13px]" data-testid="weekly-total">
            Total this week: {weeklyTotalText(week)} kg CO₂
          </span>
        </div>
        {week.length === 0 ? (
          <div className="py-8 text-center text-white/70">Collecting data...</div>
        ) : (
          <div className="mt-4 flex h-[100px] items-end justify-around gap-2">
            {week.map((p) => (
              <div key={p.date} data-day={p.date} className="flex flex-1 flex-col items-center gap-1">
                {/* A bar too low for its label carries it just above instead. */}
                {weeklyBarPx(p.co2Grams, week) < BAR_LABEL_PX && (
                  <span data-testid="week-bar-label" className="text-[10px] font-semibold">
                    {weeklyBarText(p.co2Grams)}
                  </span>
                )}
                <div
                  data-testid="week-bar"
                  className="flex w-full max-w-12 items-end justify-center rounded-t-[6px] bg-linear-to-t/srgb from-brand-blue to-brand-green"
                  style={{ height: weeklyBarPx(p.co2Grams, week) }}
                >
                  {weeklyBarPx(p.co2Grams, week) >= BAR_LABEL_PX && (
                    <span data-testid="week-bar-label" className="pb-0.5 text-[10px] font-semibold">
                      {weeklyBarText(p.co2Grams)}
                    </span>
                  )}
                </div>
                <div className="text-[12px] text-white/85">{p.day}</div>
              </div>
            ))}
          </div>
        )}
      </Card>
    </div>
  );
}
