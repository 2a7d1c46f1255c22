// The Battery view: read once when it opens (the battery report, the live metrics and processes, the
// power mode), then the battery's health, cycles and charge, the power modes, what a full charge
// costs, the estimated draw per component, a forecast and a tip. No polling.

import { useEffect, useRef, useState } from "react";
import { BatteryFull, Cpu, Fan, HardDrive, MemoryStick, Monitor, Wifi } from "lucide-react";
import { invoke, type BatteryReport, type LiveProcess, type LiveSystemMetrics } from "../../bridge/commands";
import { formatMoney, getCountryPricing } from "../../carbon/model";
import { Card } from "../../components/Card";
import { HoverTip } from "../../components/InfoTip";
import { LeafMark } from "../../components/LeafMark";
import { LoadingScreen } from "../../components/LoadingScreen";
import { UsageBar } from "../../components/UsageBar";
import { ONBOARDING_DATA_KEY, readKey } from "../../lib/storageKeys";
import {
  chargeColor,
  chargeEnergy,
  components,
  cyclesColor,
  forecast,
  healthColor,
  onboardingCountry,
  processTip,
  share,
  statusTone,
} from "./model";

const POWER_MODES = [
  {
    key: "eco",
    symbol: "🌿",
    label: "Eco",
    description: "Extends battery life. Reduces CPU speed and screen brightness.",
    impact: "+25% battery life",
  },
  {
    key: "balanced",
    symbol: "⚖️",
    label: "Balanced",
    description: "Default system setting. Good balance of performance and battery.",
    impact: null,
  },
  {
    key: "performance",
    symbol: "⚡",
    label: "Performance",
    description: "Maximum speed. Uses more power and reduces battery life.",
    impact: "-20% battery life",
  },
] as const;

const TIPS = {
  health:
    "Measured by comparing your battery's current maximum charge capacity against its original design capacity. Sourced from the battery readings of the system.",
  cycles:
    "One cycle = one full 0-100% charge. Most laptop batteries are rated for 300-500 cycles before noticeable degradation. At 500+ cycles expect reduced battery life.",
};

const ICONS: Record<string, React.ReactNode> = {
  cpu: <Cpu size={16} />,
  ram: <MemoryStick size={16} />,
  ssd: <HardDrive size={16} />,
  display: <Monitor size={16} />,
  wifi: <Wifi size={16} />,
  cooling: <Fan size={16} />,
};

function Heading({ status }: { status?: string | null }) {
  return (
    <div className="mb-5">
      <div className="flex items-center gap-2.5">
        <LeafMark size={20} />
        <h1 className="m-0 text-[24px] font-bold text-white">Battery Energy Monitor</h1>
        {status && (
          <span
            data-testid="status-badge"
            data-tone={statusTone(status)}
            className={`rounded-full px-2 py-0.5 text-[11px] font-semibold text-navy ${statusTone(status) === "healthy" ? "bg-brand-green" : "bg-amber"}`}
          >
            {status}
          </span>
        )}
      </div>
      <div className="mt-0.5 text-[13px] text-white/70">Health, energy use, and what's draining your charge</div>
    </div>
  );
}

function Tile({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <div className="rounded-panel border border-white/10 bg-white/5 p-4">
      <div className="text-[11px] tracking-wide text-white/70 uppercase">{label}</div>
      <div className="mt-1 text-[20px] font-bold" data-testid={testId}>
        {value}
      </div>
    </div>
  );
}

export function BatteryView() {
  const [battery, setBattery] = useState<BatteryReport | null>(null);
  const [metrics, setMetrics] = useState<Partial<LiveSystemMetrics> | null>(null);
  const [processes, setProcesses] = useState<LiveProcess[]>([]);
  const [powerMode, setPowerMode] = useState("unknown");
  const [switching, setSwitching] = useState(false);
  const [loading, setLoading] = useState(true);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    // A failed metrics or process call stands for an empty answer; a text that does not parse leaves
    // the earlier value.
    const parsed = <T,>(p: Promise<T>, empty: T) =>
      p.then(
        (v) => ({ ok: true as const, v }),
        (e: unknown) => (e instanceof SyntaxError ? { ok: false as const } : { ok: true as const, v: empty }),
      );
    Promise.all([
      invoke("get_battery_report"),
      parsed(invoke("get_live_system_metrics") as Promise<Partial<LiveSystemMetrics>>, {} as Partial<LiveSystemMetrics>),
      parsed(invoke("get_live_processes"), [] as LiveProcess[]),
      invoke("get_active_power_mode").catch(() => "unknown"),
    ])
      .then(([report, m, p, mode]) => {
        if (!mounted.current) return;
        setBattery(report);
        if (m.ok) setMetrics(m.v);
        if (p.ok && Array.isArray(p.v)) setProcesses(p.v);
        setPowerMode(typeof mode === "string" ? mode : "unknown");
      })
      .catch((e) => console.warn("[Battery] fetch error:", e))
      .finally(() => mounted.current && setLoading(false));
    return () => {
      mounted.current = false;
    };
  }, []);

  const choose = async (key: string) => {
    if (switching || key === powerMode) return;
    setSwitching(true);
    try {
      await invoke("set_power_mode", { mode: key });
      if (mounted.current) setPowerMode(key);
    } catch (e) {
      console.warn("[Battery] set_power_mode failed:", e);
    }
    if (mounted.current) setSwitching(false);
  };

  if (loading) return <LoadingScreen title="Battery Energy Monitor" message="Loading battery data..." />;

  if (!battery || !battery.present) {
    return (
      <div>
        <Heading />
        <Card className="flex flex-col items-center gap-3 py-12 text-center" data-testid="no-battery">
          <BatteryFull size={64} className="text-white/25" aria-hidden />
          <div className="text-[18px] font-bold">No battery detected</div>
          <div className="text-[13px] text-white/75">This feature is designed for laptops.</div>
        </Card>
      </div>
    );
  }

  const pricing = getCountryPricing(onboardingCountry(readKey(ONBOARDING_DATA_KEY)));
  const gridKg = pricing.gridIntensityKgCo2PerKwh;
  const charge = chargeEnergy(battery, gridKg, pricing.pricePerKwh);
  const { rows, total } = components(metrics);
  const f = forecast(total, gridKg);
  const tip = processTip(processes);

  const figure = (value: number | null, color: string, testId: string, percent: boolean) => (
    <div className="my-2 text-[32px] font-bold" style={{ color }} data-testid={testId}>
      {value === null ? "Unknown" : percent ? `${value.toFixed(0)}%` : String(value)}
    </div>
  );

  return (
    <div>
      <Heading status={battery.status} />

      <div className="mb-4 grid grid-cols-3 gap-4">
        <Card pad="md">
          <div className="flex items-center gap-1.5 text-[13px] text-white/70">
            Battery Health
            <HoverTip text={TIPS.health} width={240}>
              <span className="cursor-help" data-testid="tip-health">
                ⓘ
              </span>
            </HoverTip>
          </div>
          {figure(battery.health_percent, healthColor(battery.health_percent), "health", true)}
          <div className="text-[12px] text-white/70">Capacity vs original design</div>
        </Card>
        <Card pad="md">
          <div className="flex items-center gap-1.5 text-[13px] text-white/70">
            Charge Cycles
            <HoverTip text={TIPS.cycles} width={240}>
              <span className="cursor-help" data-testid="tip-cycles">
                ⓘ
              </span>
            </HoverTip>
          </div>
          {figure(battery.cycle_count, cyclesColor(battery.cycle_count), "cycles", false)}
          <div className="text-[12px] text-white/70">Total charge cycles used</div>
        </Card>
        <Card pad="md">
          <div className="text-[13px] text-white/70">Current Charge</div>
          {figure(battery.charge_percent, chargeColor(battery.charge_percent), "charge", true)}
          <div className="text-[12px] text-white/70">Current battery level</div>
        </Card>
      </div>

      <Card className="mb-4">
        <h2 className="m-0 text-[16px] font-bold">Power Mode</h2>
        <div className="mb-3 text-[12px] text-white/70">Switch between power modes to balance performance and battery life</div>
        <div className="grid grid-cols-3 gap-3">
          {POWER_MODES.map((m) => {
            const selected = m.key === powerMode;
            return (
              <button
                key={m.key}
                type="button"
                disabled={switching}
                onClick={() => void choose(m.key)}
                data-testid={`mode-${m.key}`}
                aria-pressed={selected}
                className={`flex cursor-pointer flex-col items-start gap-1 rounded-panel p-3 text-left text-white ${
                  selected ? "border-2 border-brand-green bg-brand-green/15" : "border border-white/12 bg-white/5"
                } ${switching && !selected ? "opacity-60" : ""}`}
              >
                <span className="text-[20px]">{m.symbol}</span>
                <span className="text-[14px] font-semibold">{m.label}</span>
                <span className="text-[12px] text-white/70">{m.description}</span>
                {m.impact && <span className={`text-[12px] ${selected ? "text-brand-green" : "text-white/70"}`}>{m.impact}</span>}
              </button>
            );
          })}
        </div>
      </Card>

      <Card className="mb-4">
        <h2 className="m-0 text-[16px] font-bold">Energy Cost Per Full Charge</h2>
        <div className="mb-3 text-[12px] text-white/70">What it costs the grid every time you charge from 0 to 100%</div>
        <div className="grid grid-cols-3 gap-3">
          <Tile label="Energy per full charge" value={charge ? `${charge.kwh.toFixed(3)} kWh` : "Unknown"} testId="charge-kwh" />
          <Tile label="Emissions per full charge" value={charge ? `${charge.grams.toFixed(1)} gCO2` : "Unknown"} testId="charge-co2" />
          <Tile label="Cost per full charge" value={charge ? formatMoney(charge.cost, pricing) : "Unknown"} testId="charge-cost" />
        </div>
        {charge && charge.lifetimeKwh !== null && charge.lifetimeKg !== null && battery.cycle_count !== null && (
          <div className="mt-3" data-testid="lifetime">
            <div className="text-[13px] font-semibold">Lifetime Consumption</div>
            <div className="text-[13px] text-white/80">
              At {battery.cycle_count} cycles, your battery has consumed approximately {charge.lifetimeKwh.toFixed(1)} kWh lifetime, equivalent to{" "}
              {charge.lifetimeKg.toFixed(1)} kgCO2.
            </div>
          </div>
        )}
      </Card>

      <Card className="mb-4" data-testid="components">
        <h2 className="m-0 text-[16px] font-bold">What's Using Energy Right Now</h2>
        <div className="mb-3 text-[12px] text-white/70">Real-time power consumption breakdown by hardware component</div>
        {rows.map((r) => (
          <div key={r.key} className="py-1.5" data-testid={`component-${r.key}`}>
            <div className="flex items-center gap-2 text-[13px]">
              {ICONS[r.key]}
              <span className="font-semibold">{r.label}</span>
              <span className="flex-1 truncate text-white/60" data-testid={`component-${r.key}-detail`}>
                {r.detail}
              </span>
              <span data-testid={`component-${r.key}-watts`}>{r.watts.toFixed(2)}W</span>
            </div>
            <div className="mt-1">
              <UsageBar percent={share(r.watts, total)} height={6} />
            </div>
          </div>
        ))}
        <div className="mt-2 flex justify-between border-t border-white/10 pt-2 text-[14px] font-bold">
          <span>Total</span>
          <span data-testid="components-total">{total.toFixed(2)}W</span>
        </div>
      </Card>

      <Card className="mb-4">
        <h2 className="m-0 text-[16px] font-bold">Carbon Emissions Forecast</h2>
        <div className="mb-3 text-[12px] text-white/70">Projected carbon footprint at your current usage rate</div>
        <div className="grid grid-cols-3 gap-3">
          {[
            ["Daily", `${f.dailyG.toFixed(0)}g`, `${f.dailyKwh.toFixed(2)} kWh`, "daily"],
            ["Monthly", `${f.monthlyKg.toFixed(1)}kg`, `${f.monthlyKwh.toFixed(1)} kWh`, "monthly"],
            ["Annual", `${f.annualKg.toFixed(1)}kg`, `${Math.round(f.annualKwh).toLocaleString()} kWh`, "annual"],
          ].map(([label, value, energy, id]) => (
            <div key={id} className="rounded-panel border border-white/10 bg-white/5 p-4">
              <div className="text-[11px] tracking-wide text-white/70 uppercase">{label}</div>
              <div className="mt-1 text-[20px] font-bold" data-testid={`forecast-${id}`}>
                {value}
              </div>
              <div className="text-[12px] text-white/70">CO₂</div>
              <div className="text-[12px] text-white/60" data-testid={`forecast-${id}-energy`}>
                {energy}
              </div>
            </div>
          ))}
        </div>
        <div className="mt-3 text-[12px] text-white/70" data-testid="grid-note">
          Based on your electricity grid ({(gridKg * 1000).toFixed(0)} gCO₂/kWh) and current hardware usage
        </div>
      </Card>

      {tip && (
        <div className="rounded-panel border border-brand-green/40 bg-brand-green/15 px-4 py-3 text-[13px]" data-testid="process-tip">
          💡 Velmo tip: Disabling {tip.name} from startup could save approximately {tip.watts.toFixed(2)} W of continuous background draw.
        </div>
      )}
    </div>
  );
}
