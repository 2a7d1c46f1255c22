// The energy-type badge and the three estimate cards shared by the onboarding and the Profile view.

import { ENERGY_TYPE_STYLES, carKmEquivalent, type EnergyType } from "./choices";

export function EnergyTypeBadge({ type }: { type: EnergyType }) {
  const s = ENERGY_TYPE_STYLES[type];
  return (
    <span
      data-testid="energy-type-badge"
      style={{
        display: "inline-block",
        padding: "2px 10px",
        borderRadius: 999,
        fontSize: 11,
        fontWeight: 600,
        whiteSpace: "nowrap",
        color: s.color,
        background: s.background,
        border: `1px solid ${s.border}`,
      }}
    >
      {s.label}
    </span>
  );
}

const cardStyle: React.CSSProperties = {
  background: "rgba(255,255,255,0.08)",
  border: "1px solid rgba(255,255,255,0.12)",
  borderRadius: 12,
  padding: 16,
  marginBottom: 12,
  color: "#fff",
};
const headingStyle: React.CSSProperties = {
  fontSize: 11,
  fontWeight: 700,
  letterSpacing: "0.06em",
  textTransform: "uppercase",
  color: "rgba(255,255,255,0.85)",
  marginBottom: 6,
};
// The brand green lightened until it reads at 4.5:1 on the glass cards over the whole gradient.
const figure: React.CSSProperties = { color: "#B9F7D8", fontWeight: 700 };
const small: React.CSSProperties = { fontSize: 12, color: "rgba(255,255,255,0.9)", marginTop: 6 };

export function CarbonIntensityCard({
  country,
  energyType,
  intensity,
}: {
  country: string;
  energyType: EnergyType;
  intensity: number;
}) {
  return (
    <div style={cardStyle} data-testid="estimate-intensity">
      <div style={headingStyle}>Estimated Carbon Intensity</div>
      <div style={{ fontSize: 22 }}>
        <span style={figure}>{intensity}</span> <span style={{ fontSize: 13 }}>gCO₂/kWh</span>
      </div>
      <div style={small}>
        Based on your country{country ? ` (${country})` : ""} and energy provider ({ENERGY_TYPE_STYLES[energyType].label}).
      </div>
    </div>
  );
}

export function DeviceEmissionsCard({
  monthlyKg,
  dailyHoursRange,
  intensity,
}: {
  monthlyKg: number;
  dailyHoursRange: string;
  intensity: number;
}) {
  return (
    <div style={cardStyle} data-testid="estimate-device">
      <div style={headingStyle}>Estimated Device Emissions</div>
      <div style={{ fontSize: 14 }}>
        Your laptop emits approximately <span style={figure}>{monthlyKg.toFixed(1)} kg CO₂</span> per month.
      </div>
      <div style={small}>
        Based on {dailyHoursRange || "—"}h daily usage at {intensity} gCO₂/kWh grid intensity.
      </div>
    </div>
  );
}

export function AnnualImpactCard({ annualKg }: { annualKg: number }) {
  return (
    <div style={cardStyle} data-testid="estimate-annual">
      <div style={headingStyle}>Estimated Annual Impact</div>
      <div style={{ fontSize: 14 }}>
        Estimated annual emissions: <span style={figure}>{annualKg.toFixed(1)} kg CO₂</span>.
      </div>
      <div style={{ fontSize: 14, marginTop: 4 }}>
        Equivalent to {carKmEquivalent(annualKg).toLocaleString()} km driven by car.
      </div>
      <div style={small}>Velmo helps you reduce this through file cleaning, storage optimization, and smarter usage.</div>
    </div>
  );
}

export function EstimateCards({
  country,
  energyType,
  intensity,
  dailyHours,
  monthlyKg,
  annualKg,
}: {
  country: string;
  energyType: EnergyType;
  intensity: number;
  dailyHours: string;
  monthlyKg: number;
  annualKg: number;
}) {
  return (
    <div>
      <CarbonIntensityCard country={country} energyType={energyType} intensity={intensity} />
      <DeviceEmissionsCard monthlyKg={monthlyKg} dailyHoursRange={dailyHours} intensity={intensity} />
      <AnnualImpactCard annualKg={annualKg} />
    </div>
  );
}
