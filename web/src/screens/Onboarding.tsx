// The five-step questionnaire a signed-in user answers once per installation.

import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { Activity, ChevronLeft, ChevronRight, Laptop, MapPin, Sparkles, Zap, type LucideIcon } from "lucide-react";
import { ChoiceField } from "../components/ChoiceField";
import { FormField, type FormFieldProps } from "../components/FormField";
import { fieldStyle, glassPanel } from "../components/surfaces";
import {
  AI_USAGE,
  COUNTRIES,
  DAILY_HOURS,
  DEVICE_TYPE,
  PRIMARY_USES,
  YEARS,
  classifyEnergyType,
  countryCodeFor,
  estimateIntensity,
  estimateUsage,
  providersOf,
} from "../profile/choices";
import { BrandModelFields } from "../profile/DeviceFields";
import { EnergyTypeBadge, EstimateCards } from "../profile/EstimateCards";
import { joinName, type OnboardingData } from "../lib/onboardingData";
import { ONBOARDING_COMPLETED_KEY, ONBOARDING_DATA_KEY, writeKey } from "../lib/storageKeys";
import { account } from "../lib/account";

interface Answers {
  firstName: string;
  lastName: string;
  brand: string;
  model: string;
  year: string;
  country: string;
  provider: string;
  dailyHours: string;
  primaryUse: string;
  aiUsage: string;
}

const EMPTY: Answers = {
  firstName: "",
  lastName: "",
  brand: "",
  model: "",
  year: "",
  country: "",
  provider: "",
  dailyHours: "",
  primaryUse: "",
  aiUsage: "",
};

const STEPS: { title: string; subtitle: string; icon: LucideIcon }[] = [
  { title: "Your Device", subtitle: "Tell us what you work on", icon: Laptop },
  { title: "Your Location", subtitle: "Your grid determines carbon intensity", icon: MapPin },
  { title: "Energy Provider", subtitle: "How your electricity is generated", icon: Zap },
  { title: "Usage Patterns", subtitle: "How you use your device", icon: Activity },
  { title: "You're all set", subtitle: "Review and start cleaning", icon: Sparkles },
];

const filled = (s: string) => s.trim() !== "";

export function stepComplete(step: number, a: Answers): boolean {
  switch (step) {
    case 1:
      return filled(a.firstName) && filled(a.lastName) && filled(a.brand) && filled(a.model) && a.year !== "";
    case 2:
      return a.country !== "";
    case 3:
      return filled(a.provider);
    case 4:
      return a.dailyHours !== "" && a.primaryUse !== "" && a.aiUsage !== "";
    default:
      return true;
  }
}

const Field = (props: FormFieldProps) => <FormField {...props} style={{ marginBottom: 14 }} />;

function SummaryRow({ label, value }: { label: string; value: string }) {
  return (
    <div
      style={{
        display: "flex",
        justifyContent: "space-between",
        gap: 12,
        padding: "7px 0",
        borderBottom: "1px solid rgba(255,255,255,0.08)",
        fontSize: 13,
      }}
    >
      <span style={{ color: "rgba(255,255,255,0.85)" }}>{label}</span>
      <span style={{ color: "#fff", fontWeight: 500, textAlign: "right" }}>{value || "—"}</span>
    </div>
  );
}

/** Sends the name and country to the profile table in the background; the user never sees a failure. */
async function syncProfile(record: OnboardingData): Promise<void> {
  try {
    await account.syncOnboardingProfile({
      first_name: record.firstName,
      last_name: record.lastName,
      full_name: record.fullName,
      country: countryCodeFor(record.location.country),
    });
  } catch (e) {
    console.error("[Onboarding] profile sync failed:", e);
  }
}

export function Onboarding({ onComplete }: { onComplete: (record: OnboardingData) => void }) {
  const [step, setStep] = useState(1);
  const [a, setA] = useState<Answers>(EMPTY);
  const scroller = useRef<HTMLDivElement>(null);

  // Each step opens at its top: the step before may have been scrolled down to its "Next".
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [step]);

  const set = (patch: Partial<Answers>) => setA((prev) => ({ ...prev, ...patch }));
  const energyType = useMemo(() => classifyEnergyType(a.provider, a.country), [a.provider, a.country]);
  const intensity = useMemo(() => estimateIntensity(a.country, a.provider), [a.country, a.provider]);
  const estimate = useMemo(() => estimateUsage(a.dailyHours, intensity), [a.dailyHours, intensity]);
  const providers = useMemo(() => providersOf(a.country), [a.country]);

  const complete = stepComplete(step, a);

  const finish = () => {
    const firstName = a.firstName.trim();
    const lastName = a.lastName.trim();
    const record: OnboardingData = {
      fullName: joinName(firstName, lastName),
      firstName,
      lastName,
      device: { type: DEVICE_TYPE, brand: a.brand.trim(), model: a.model.trim(), yearPurchased: a.year },
      location: { country: a.country },
      energy: { provider: a.provider.trim() },
      usage: { dailyHours: a.dailyHours, primaryUse: a.primaryUse, aiUsage: a.aiUsage },
      estimatedCarbonIntensity: intensity,
      dailyEnergyKwh: estimate.dailyEnergyKwh,
      monthlyEmissionsKg: estimate.monthlyKg,
      annualEmissionsKg: estimate.annualKg,
      completedAt: new Date().toISOString(),
    };
    writeKey(ONBOARDING_DATA_KEY, JSON.stringify(record));
    writeKey(ONBOARDING_COMPLETED_KEY, "true");
    void syncProfile(record);
    onComplete(record);
  };

  const StepIcon = STEPS[step - 1].icon;

  return (
    <div
      ref={scroller}
      className="velmo-scroll"
      style={{
        position: "absolute",
        inset: 0,
        overflowY: "auto",
        background: "linear-gradient(135deg, #0914C1 0%, #106A3E 100%)",
        padding: "28px 0",
        boxSizing: "border-box",
      }}
    >
      <div style={{ width: "90%", maxWidth: 560, margin: "0 auto", color: "#fff" }}>
        <div style={{ textAlign: "center", marginBottom: 20 }}>
          <img
            src="/velmo-logo-v9-white-128.png"
            alt="Velmo"
            width={80}
            height={80}
            style={{ width: 80, height: 80, margin: "0 auto" }}
          />
          <h1 style={{ margin: "8px 0 4px", fontSize: 26, fontWeight: 700 }}>Welcome to Velmo</h1>
          <p style={{ margin: 0, fontSize: 14, color: "rgba(255,255,255,0.8)" }}>Let's personalize your carbon insights</p>
        </div>

        <div style={{ ...glassPanel, padding: 28 }}>
          <div
            role="progressbar"
            aria-valuenow={step * 20}
            aria-valuemin={0}
            aria-valuemax={100}
            style={{ height: 6, borderRadius: 999, background: "rgba(255,255,255,0.15)", overflow: "hidden" }}
          >
            <div
              style={{
                height: "100%",
                width: `${(step / 5) * 100}%`,
                background: "linear-gradient(90deg, #0914C1, #1ECB77)",
                transition: "width 0.3s",
              }}
            />
          </div>
          <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", margin: "10px 0 20px" }}>
            <div style={{ display: "flex", gap: 6 }}>
              {[1, 2, 3, 4, 5].map((n) => (
                <span
                  key={n}
                  style={{
                    height: 8,
                    width: n === step ? 18 : 8,
                    borderRadius: 999,
                    background: n <= step ? "#1ECB77" : "rgba(255,255,255,0.25)",
                    transition: "all 0.3s",
                  }}
                />
              ))}
            </div>
            <span style={{ fontSize: 12, color: "rgba(255,255,255,0.85)" }}>Step {step} of 5</span>
          </div>

          <div style={{ display: "flex", alignItems: "center", gap: 12, marginBottom: 20 }}>
            <span
              style={{
                width: 36,
                height: 36,
                borderRadius: 10,
                background: "rgba(30,203,119,0.2)",
                display: "flex",
                alignItems: "center",
                justifyContent: "center",
              }}
            >
              <StepIcon size={20} color="#1ECB77" />
            </span>
            <div>
              <h2 style={{ margin: 0, fontSize: 18, fontWeight: 600 }}>{STEPS[step - 1].title}</h2>
              <div style={{ fontSize: 13, color: "rgba(255,255,255,0.85)" }}>{STEPS[step - 1].subtitle}</div>
            </div>
          </div>

          {step === 1 && (
            <>
              <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 12 }}>
                <Field label="First name">
                  <input
                    aria-label="First name"
                    style={fieldStyle}
                    value={a.firstName}
                    placeholder="Your first name"
                    autoComplete="given-name"
                    spellCheck={false}
                    onChange={(e) => set({ firstName: e.target.value })}
                  />
                </Field>
                <Field label="Last name">
                  <input
                    aria-label="Last name"
                    style={fieldStyle}
                    value={a.lastName}
                    placeholder="Your last name"
                    autoComplete="family-name"
                    spellCheck={false}
                    onChange={(e) => set({ lastName: e.target.value })}
                  />
                </Field>
              </div>
              <Field label="Device type" hint="Velmo currently supports laptops only.">
                <div style={{ ...fieldStyle, color: "rgba(255,255,255,0.8)" }}>{DEVICE_TYPE}</div>
              </Field>
              <BrandModelFields brand={a.brand} model={a.model} onChange={set} Field={Field} />
              <Field label="Year purchased">
                <ChoiceField
                  aria-label="Year purchased"
                  value={a.year}
                  onChange={(year) => set({ year })}
                  options={YEARS}
                  placeholder="Select year…"
                />
              </Field>
            </>
          )}

          {step === 2 && (
            <Field
              label="Country"
              hint="We use your country's electricity grid carbon intensity to convert your device's energy use into CO₂ emissions."
            >
              <ChoiceField
                aria-label="Country"
                value={a.country}
                onChange={(country) => set(country === a.country ? { country } : { country, provider: "" })}
                options={COUNTRIES}
                placeholder="Select country…"
                searchable
              />
            </Field>
          )}

          {step === 3 && (
            <Field
              label="Energy provider"
              extra={<EnergyTypeBadge type={energyType} />}
              hint="Energy type is inferred from your provider. We adjust carbon calculations automatically."
            >
              <ChoiceField
                aria-label="Energy provider"
                value={a.provider}
                onChange={(provider) => set({ provider })}
                options={providers}
                placeholder={a.country ? "Select provider…" : "Pick a country first"}
                searchable
                allowOther
                otherLabel="Other provider"
              />
            </Field>
          )}

          {step === 4 && (
            <>
              <Field label="Daily usage (hours)">
                <ChoiceField
                  aria-label="Daily usage (hours)"
                  value={a.dailyHours}
                  onChange={(dailyHours) => set({ dailyHours })}
                  options={DAILY_HOURS}
                  renderLabel={(band) => `${band} hours`}
                />
              </Field>
              <Field label="Primary use">
                <ChoiceField
                  aria-label="Primary use"
                  value={a.primaryUse}
                  onChange={(primaryUse) => set({ primaryUse })}
                  options={PRIMARY_USES}
                />
              </Field>
              <Field label="AI tool usage">
                <ChoiceField
                  aria-label="AI tool usage"
                  value={a.aiUsage}
                  onChange={(aiUsage) => set({ aiUsage })}
                  options={AI_USAGE}
                />
              </Field>
            </>
          )}

          {step === 5 && (
            <>
              <p style={{ margin: "0 0 12px", fontSize: 14, color: "rgba(255,255,255,0.85)" }}>
                Your personalized carbon tracking is ready.
              </p>
              <div style={{ marginBottom: 16 }} data-testid="onboarding-summary">
                <SummaryRow label="Name" value={joinName(a.firstName, a.lastName)} />
                <SummaryRow label="Device" value={`${DEVICE_TYPE} · ${a.brand} ${a.model}`.trim()} />
                <SummaryRow label="Year" value={a.year} />
                <SummaryRow label="Country" value={a.country} />
                <SummaryRow label="Energy" value={`${a.provider} (${energyType})`} />
                <SummaryRow label="Usage" value={`${a.dailyHours}h · ${a.primaryUse}`} />
                <SummaryRow label="AI usage" value={a.aiUsage} />
              </div>
              <EstimateCards
                country={a.country}
                energyType={energyType}
                intensity={intensity}
                dailyHours={a.dailyHours}
                monthlyKg={estimate.monthlyKg}
                annualKg={estimate.annualKg}
              />
            </>
          )}

          <div style={{ display: "flex", justifyContent: "space-between", alignItems: "center", marginTop: 20 }}>
            {step > 1 ? (
              <button
                type="button"
                onClick={() => setStep((s) => s - 1)}
                style={{
                  display: "flex",
                  alignItems: "center",
                  gap: 4,
                  padding: "10px 16px",
                  borderRadius: 10,
                  border: "1px solid rgba(255,255,255,0.25)",
                  background: "transparent",
                  color: "#fff",
                  fontSize: 14,
                  cursor: "pointer",
                }}
              >
                <ChevronLeft size={16} /> Back
              </button>
            ) : (
              <span />
            )}
            <button
              type="button"
              disabled={!complete}
              onClick={() => (step === 5 ? finish() : setStep((s) => s + 1))}
              style={{
                display: "flex",
                alignItems: "center",
                gap: 4,
                padding: "10px 20px",
                borderRadius: 10,
                border: "none",
                background: complete ? "#14874F" : "rgba(148,163,184,0.5)",
                color: "#fff",
                fontSize: 14,
                fontWeight: 600,
                cursor: complete ? "pointer" : "not-allowed",
              }}
            >
              {step === 5 ? (
                "Start Cleaning"
              ) : (
                <>
                  Next <ChevronRight size={16} />
                </>
              )}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
