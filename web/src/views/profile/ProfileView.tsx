// The Profile view: corrects what the onboarding asked, saves it locally first and then to the
// hosted profile table.

import { useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { ChoiceField } from "../../components/ChoiceField";
import { FormField, type FormFieldProps } from "../../components/FormField";
import { fieldStyle, glassPanel } from "../../components/surfaces";
import { LeafMark } from "../../components/LeafMark";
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
} from "../../profile/choices";
import { BrandModelFields } from "../../profile/DeviceFields";
import { EnergyTypeBadge, EstimateCards } from "../../profile/EstimateCards";
import { joinName, type OnboardingData } from "../../lib/onboardingData";
import { emptyRecord, errorDetail, normaliseRecord, pickNames } from "./profileRecord";
import { ONBOARDING_DATA_KEY, readKey } from "../../lib/storageKeys";
import { COUNTRY_CHANGED_EVENT, PROVIDER_CHANGED_EVENT } from "../../lib/pageEvents";
import { account, type ProfileRow } from "../../lib/account";

const SAVED_MESSAGE_MS = 6000;

function formatMemberSince(createdAt: string | undefined): string {
  if (!createdAt) return "";
  const d = new Date(createdAt);
  return Number.isNaN(d.getTime())
    ? ""
    : d.toLocaleDateString("en-US", { year: "numeric", month: "long", day: "numeric" });
}

const card: CSSProperties = {
  ...glassPanel,
  padding: 20,
  marginBottom: 20,
  color: "#fff",
};
const cardTitle: CSSProperties = { margin: "0 0 14px", fontSize: 18, fontWeight: 600, color: "#fff" };

const Field = (props: FormFieldProps) => <FormField {...props} style={{ marginBottom: 12, minWidth: 0 }} />;

export function ProfileView() {
  const [loading, setLoading] = useState(true);
  const [email, setEmail] = useState("");
  const [memberSince, setMemberSince] = useState("");
  const [firstName, setFirstName] = useState("");
  const [lastName, setLastName] = useState("");
  const [form, setForm] = useState<OnboardingData>(emptyRecord);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState("");
  const [detail, setDetail] = useState("");
  const mounted = useRef(true);
  const messageTimer = useRef<number | undefined>(undefined);

  useEffect(() => {
    mounted.current = true;
    (async () => {
      let record: OnboardingData | null = null;
      const raw = readKey(ONBOARDING_DATA_KEY);
      if (raw) {
        try {
          record = normaliseRecord(JSON.parse(raw));
          setForm(record);
        } catch (e) {
          console.error("[Profile] Failed to load onboarding prefs:", e);
        }
      }
      try {
        const { user } = await account.getUser();
        if (!user || !mounted.current) return;
        setEmail(user.email ?? "");
        setMemberSince(formatMemberSince(user.created_at));
        const { row } = await account.selectProfile(user.id);
        if (!mounted.current) return;
        const names = pickNames(row, record);
        setFirstName(names.first);
        setLastName(names.last);
      } catch (e) {
        console.error("[Profile] Failed to load profile:", e);
      }
    })().finally(() => mounted.current && setLoading(false));
    return () => {
      mounted.current = false;
      window.clearTimeout(messageTimer.current);
    };
  }, []);

  const country = form.location.country;
  const provider = form.energy.provider;
  const energyType = useMemo(() => classifyEnergyType(provider, country), [provider, country]);
  const intensity = useMemo(() => estimateIntensity(country, provider), [country, provider]);
  const estimate = useMemo(() => estimateUsage(form.usage.dailyHours, intensity), [form.usage.dailyHours, intensity]);
  const providers = useMemo(() => providersOf(country), [country]);

  const setDevice = (patch: Partial<OnboardingData["device"]>) =>
    setForm((f) => ({ ...f, device: { ...f.device, ...patch } }));
  const setUsage = (patch: Partial<OnboardingData["usage"]>) =>
    setForm((f) => ({ ...f, usage: { ...f.usage, ...patch } }));

  const save = async () => {
    setSaving(true);
    setMessage("");
    setDetail("");
    let reason = "";
    let userId = "";
    let userEmail = "";
    try {
      const { user, error } = await account.getUser();
      if (error) reason = error.message || "auth.getUser returned an error";
      else if (user) {
        userId = user.id;
        userEmail = user.email ?? "";
      }
    } catch (e) {
      reason = (e as Error)?.message || String(e);
    }

    const first = firstName.trim();
    const last = lastName.trim();
    const record: OnboardingData = {
      fullName: joinName(first, last),
      firstName: first,
      lastName: last,
      device: {
        type: DEVICE_TYPE,
        brand: form.device.brand.trim(),
        model: form.device.model.trim(),
        yearPurchased: form.device.yearPurchased,
      },
      location: { country },
      energy: { provider: provider.trim() },
      usage: { ...form.usage },
      estimatedCarbonIntensity: intensity,
      dailyEnergyKwh: estimate.dailyEnergyKwh,
      monthlyEmissionsKg: estimate.monthlyKg,
      annualEmissionsKg: estimate.annualKg,
      completedAt: form.completedAt || new Date().toISOString(),
    };
    try {
      localStorage.setItem(ONBOARDING_DATA_KEY, JSON.stringify(record));
    } catch (e) {
      console.error("[Profile] localStorage save failed:", e);
    }
    // Leaving the view does not undo a save: the events and the service step below still run, only
    // this view's own state is no longer touched once it is gone.
    if (mounted.current) setForm(record);
    window.dispatchEvent(new Event(COUNTRY_CHANGED_EVENT));
    window.dispatchEvent(new Event(PROVIDER_CHANGED_EVENT));

    let failure: string | null = null;
    if (!userId || !userEmail) {
      failure = reason ? `no authenticated email (${reason})` : "no authenticated email";
      console.warn("[Profile] profiles upsert skipped:", { reason, userId, email: userEmail });
    } else {
      const row: ProfileRow = {
        id: userId,
        email: userEmail,
        first_name: first,
        last_name: last,
        full_name: record.fullName,
        country: country ? countryCodeFor(country) : "",
      };
      console.log("[Profile] upserting profiles row:", row);
      try {
        const { error } = await account.upsertProfile(row);
        if (error) {
          failure = errorDetail(error);
          console.error("[Profile] profiles upsert failed:", {
            code: error.code,
            message: error.message,
            details: error.details,
            hint: error.hint,
            row,
          });
        }
      } catch (e) {
        failure = (e as Error)?.message || String(e);
        console.error("[Profile] profiles upsert threw:", e);
      }
    }
    if (!mounted.current) return;
    if (failure !== null) {
      setMessage("Saved locally, but portal sync failed.");
      setDetail(failure);
    } else {
      setMessage("Profile saved successfully.");
      setDetail("");
    }
    setSaving(false);
    window.clearTimeout(messageTimer.current);
    messageTimer.current = window.setTimeout(() => {
      setMessage("");
      setDetail("");
    }, SAVED_MESSAGE_MS);
  };

  if (loading) {
    return (
      <div style={{ display: "flex", alignItems: "center", justifyContent: "center", minHeight: 300, color: "#fff" }}>
        Loading profile...
      </div>
    );
  }

  const displayName = joinName(firstName.trim(), lastName.trim()) || "No name set";
  const success = message.includes("success");

  return (
    <div style={{ maxWidth: 560, margin: "0 auto" }}>
      <div style={{ display: "flex", alignItems: "center", gap: 10, marginBottom: 20 }}>
        <LeafMark size={20} />
        <h1 style={{ margin: 0, color: "#fff", fontSize: 24, fontWeight: 700 }}>Profile</h1>
      </div>

      <div style={card}>
        <div style={{ fontSize: 20, fontWeight: 600 }} data-testid="profile-name">
          {displayName}
        </div>
        <div style={{ fontSize: 13, color: "rgba(255,255,255,0.85)", marginTop: 4 }} data-testid="profile-member-since">
          Member since {memberSince}
        </div>
      </div>

      <div style={card}>
        <h2 style={cardTitle}>Personal</h2>
        <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 12 }}>
          <Field label="First name">
            <input
              aria-label="First name"
              style={fieldStyle}
              value={firstName}
              placeholder="Your first name"
              autoComplete="given-name"
              onChange={(e) => setFirstName(e.target.value)}
            />
          </Field>
          <Field label="Last name">
            <input
              aria-label="Last name"
              style={fieldStyle}
              value={lastName}
              placeholder="Your last name"
              autoComplete="family-name"
              onChange={(e) => setLastName(e.target.value)}
            />
          </Field>
        </div>
        <Field label="Email">
          <input
            aria-label="Email"
            readOnly
            value={email || "—"}
            title="Your e-mail comes from your sign-in at the account service and cannot be edited here."
            style={{ ...fieldStyle, color: "rgba(255,255,255,0.85)", userSelect: "text" }}
          />
        </Field>
      </div>

      <div style={card}>
        <h2 style={cardTitle}>Device</h2>
        <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 12 }}>
          <Field label="Type">
            <div style={{ ...fieldStyle, color: "rgba(255,255,255,0.8)" }}>{DEVICE_TYPE}</div>
          </Field>
          <Field label="Year purchased">
            <ChoiceField
              aria-label="Year purchased"
              value={form.device.yearPurchased}
              onChange={(yearPurchased) => setDevice({ yearPurchased })}
              options={YEARS}
            />
          </Field>
          <BrandModelFields brand={form.device.brand} model={form.device.model} onChange={setDevice} Field={Field} />
        </div>
      </div>

      <div style={card}>
        <h2 style={cardTitle}>Energy</h2>
        <Field label="Country (grid)">
          <ChoiceField
            aria-label="Country (grid)"
            value={country}
            onChange={(c) =>
              setForm((f) =>
                c === f.location.country
                  ? f
                  : { ...f, location: { ...f.location, country: c }, energy: { provider: "" } },
              )
            }
            options={COUNTRIES}
            placeholder="Select country…"
          />
        </Field>
        <Field label="Provider" extra={<EnergyTypeBadge type={energyType} />} hint="Energy type is inferred from your provider.">
          <ChoiceField
            aria-label="Provider"
            value={provider}
            onChange={(p) => setForm((f) => ({ ...f, energy: { provider: p } }))}
            options={providers}
            placeholder={country ? "Select provider…" : "Pick a country first"}
            searchable
            allowOther
            otherLabel="Other provider"
          />
        </Field>
      </div>

      <div style={card}>
        <h2 style={cardTitle}>Usage</h2>
        <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr 1fr", gap: 12 }}>
          <Field label="Daily hours">
            <ChoiceField
              aria-label="Daily hours"
              value={form.usage.dailyHours}
              onChange={(dailyHours) => setUsage({ dailyHours })}
              options={DAILY_HOURS}
              renderLabel={(band) => `${band}h`}
            />
          </Field>
          <Field label="Primary use">
            <ChoiceField
              aria-label="Primary use"
              value={form.usage.primaryUse}
              onChange={(primaryUse) => setUsage({ primaryUse })}
              options={PRIMARY_USES}
            />
          </Field>
          <Field label="AI usage">
            <ChoiceField
              aria-label="AI usage"
              value={form.usage.aiUsage}
              onChange={(aiUsage) => setUsage({ aiUsage })}
              options={AI_USAGE}
            />
          </Field>
        </div>
      </div>

      <div style={card}>
        <h2 style={cardTitle}>Insights</h2>
        <EstimateCards
          country={country}
          energyType={energyType}
          intensity={intensity}
          dailyHours={form.usage.dailyHours}
          monthlyKg={estimate.monthlyKg}
          annualKg={estimate.annualKg}
        />
      </div>

      {message && (
        <div
          role={success ? "status" : "alert"}
          data-testid="profile-message"
          style={{
            borderRadius: 10,
            padding: "10px 12px",
            marginBottom: 14,
            fontSize: 13,
            background: success ? "rgba(30,203,119,0.15)" : "rgba(239,68,68,0.15)",
            border: `1px solid ${success ? "rgba(30,203,119,0.4)" : "rgba(239,68,68,0.4)"}`,
            color: success ? "#2EE88A" : "#fca5a5",
          }}
        >
          <div>{message}</div>
          {detail && <div style={{ fontFamily: "monospace", fontSize: 11, marginTop: 4 }}>{detail}</div>}
        </div>
      )}

      <button
        type="button"
        disabled={saving}
        onClick={() => void save()}
        style={{
          width: "100%",
          padding: "12px 16px",
          borderRadius: 10,
          border: "none",
          background: "#14874F",
          color: "#fff",
          fontSize: 15,
          fontWeight: 600,
          cursor: saving ? "default" : "pointer",
          opacity: saving ? 0.6 : 1,
          marginBottom: 24,
        }}
      >
        {saving ? "Saving..." : "Save"}
      </button>
    </div>
  );
}
