// The Settings and support view: notification settings (sent whole on every change), sound effects,
// the monthly target, the support form and the danger zone.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { AlertTriangle, Bell, ExternalLink, LifeBuoy, Target, Volume2 } from "lucide-react";
import { invoke, type NotificationSettings } from "../../bridge/commands";
import { openExternal } from "../../bridge/shell";
import { deleteAllCarbonSavings } from "../../carbon/savings";
import { Card } from "../../components/Card";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../../components/ui/dialog";
import { getUser } from "../../hosted/auth";
import { fetchProfileFullName } from "../../hosted/profiles";
import { PORTAL_DELETE_ACCOUNT_URL, SAMPLE_EMAIL } from "../../lib/settings";
import { MONTHLY_CO2_TARGET_KEY, SOUND_EFFECTS_KEY, readKey, writeKey } from "../../lib/storageKeys";
import {
  DEFAULT_NOTIFICATION_SETTINGS,
  canSend,
  mergeNotificationSettings,
  quietHoursWarning,
  resetErrorText,
  resetResultText,
  storedTarget,
  targetFromField,
  withField,
} from "./model";

const FIELD =
  "w-full rounded-control border border-white/20 bg-white/10 px-3 py-2 text-[14px] text-white placeholder:text-white/40 outline-none focus:border-white/50";
const RED_BUTTON = "cursor-pointer rounded-control border-none bg-[#dc2626] px-4 py-2 text-[13px] font-semibold text-white hover:bg-[#b91c1c] disabled:cursor-default disabled:opacity-60";
const PLAIN_BUTTON = "cursor-pointer rounded-control border border-white/25 bg-white/10 px-4 py-2 text-[13px] font-semibold text-white disabled:cursor-default disabled:opacity-60";

function Switch({ on, disabled, label, onToggle }: { on: boolean; disabled?: boolean; label: string; onToggle: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      onClick={onToggle}
      className={`relative h-6 w-11 shrink-0 rounded-full border-none p-0 transition-colors ${disabled ? "cursor-default opacity-50" : "cursor-pointer"}`}
      style={{ background: on ? "#1ECB77" : "rgba(255,255,255,0.15)" }}
    >
      <span
        className="absolute top-0.5 h-5 w-5 rounded-full bg-white transition-[left] duration-200"
        style={{ left: on ? 22 : 2 }}
      />
    </button>
  );
}

function CardHead({ icon, title, subtitle, danger }: { icon: ReactNode; title: string; subtitle: string; danger?: boolean }) {
  return (
    <div className="mb-4 flex items-center gap-3">
      <div className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-control ${danger ? "bg-[#dc2626]/25" : "bg-white/10"}`}>{icon}</div>
      <div>
        <h2 className="m-0 text-[17px] font-semibold">{title}</h2>
        <div className="text-[13px] text-white/75">{subtitle}</div>
      </div>
    </div>
  );
}

function Row({ title, text, control, indent, dim }: { title: string; text: string; control: ReactNode; indent?: boolean; dim?: boolean }) {
  return (
    <div className={`flex items-center gap-4 py-2 ${indent ? "pl-3" : ""}`} style={{ opacity: dim ? 0.55 : 1 }}>
      <div className="min-w-0 flex-1">
        <div className="text-[14px] font-medium">{title}</div>
        <div className="text-[12px] text-white/80">{text}</div>
      </div>
      {control}
    </div>
  );
}

/**
 * A 24-hour time field: each change sends its text as it stands, HH:MM or "" when cleared (the
 * readers of these times fall back on a time they cannot read).
 */
function TimeField({ label, value, disabled, onChange }: { label: string; value: string; disabled: boolean; onChange: (v: string) => void }) {
  return (
    <input
      type="time"
      aria-label={label}
      value={value}
      disabled={disabled}
      className="rounded-control border border-white/20 bg-white/10 px-2 py-1 text-[14px] text-white disabled:opacity-50"
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

function NotificationsCard() {
  const [loaded, setLoaded] = useState<NotificationSettings | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    invoke("get_notification_settings")
      .then((answer) => mounted.current && setLoaded(mergeNotificationSettings(answer)))
      .catch((e) => console.error("[Notifications] get_notification_settings failed:", e));
    return () => {
      mounted.current = false;
    };
  }, []);

  const s = loaded ?? DEFAULT_NOTIFICATION_SETTINGS;
  const loading = loaded === null;

  function change<G extends keyof NotificationSettings, F extends keyof NotificationSettings[G]>(group: G, field: F, value: NotificationSettings[G][F]) {
    if (!loaded) return;
    const next = withField(loaded, group, field, value);
    setLoaded(next);
    invoke("update_notification_settings", { settings: next }).catch((e) =>
      console.error("[Notifications] update_notification_settings failed:", e),
    );
  }
  const toggle = <G extends keyof NotificationSettings>(group: G, field: keyof NotificationSettings[G] & string) => () =>
    change(group, field as never, !(s[group][field as keyof NotificationSettings[G]] as boolean) as never);

  const warning = quietHoursWarning(s);
  const alertsOff = !s.smart_alerts.enabled;
  const alertRows: [keyof NotificationSettings["smart_alerts"] & string, string, string][] = [
    ["long_uptime", "Long uptime", "Device running 5+ days without restart"],
    ["high_ram", "High RAM", "RAM above 85% for 15+ minutes"],
    ["high_cpu", "High CPU", "CPU above 85% for 15+ minutes"],
    ["high_gpu", "High GPU", "GPU above 85% for 15+ minutes"],
    ["bypass_quiet_hours", "Bypass quiet hours", "Urgent alerts fire even during quiet hours"],
  ];

  return (
    <Card data-testid="notifications-card">
      <CardHead icon={<Bell size={20} />} title="Notifications" subtitle="Get notified about your Agent's findings and device health" />
      <h3 className="mb-1 mt-0 text-[16px] font-semibold">Daily summary</h3>
      <Row
        title="Enabled"
        text="A once-a-day check-in with what your Agent found and how much you could reclaim."
        control={<Switch label="Daily summary enabled" on={s.daily_summary.enabled} disabled={loading} onToggle={toggle("daily_summary", "enabled")} />}
      />
      <Row
        indent
        dim={!s.daily_summary.enabled}
        title="Time"
        text="When the daily summary fires each day."
        control={
          <TimeField
            label="Daily summary time"
            value={s.daily_summary.time}
            disabled={loading || !s.daily_summary.enabled}
            onChange={(v) => change("daily_summary", "time", v)}
          />
        }
      />
      {warning && <div className="pl-3 text-[12px] text-[#fca5a5]">{warning}</div>}

      <h3 className="mb-1 mt-4 text-[16px] font-semibold">Smart alerts</h3>
      <Row
        title="Enabled"
        text="Notify when your device needs attention."
        control={<Switch label="Smart alerts enabled" on={s.smart_alerts.enabled} disabled={loading} onToggle={toggle("smart_alerts", "enabled")} />}
      />
      <div style={{ pointerEvents: alertsOff ? "none" : undefined }}>
        {alertRows.map(([field, title, text]) => (
          <Row
            key={field}
            indent
            dim={alertsOff}
            title={title}
            text={text}
            control={<Switch label={title} on={s.smart_alerts[field]} disabled={loading} onToggle={toggle("smart_alerts", field)} />}
          />
        ))}
      </div>

      <h3 className="mb-1 mt-4 text-[16px] font-semibold">Quiet hours</h3>
      <Row
        title="Enabled"
        text="Suppress notifications during the time window below."
        control={<Switch label="Quiet hours enabled" on={s.quiet_hours.enabled} disabled={loading} onToggle={toggle("quiet_hours", "enabled")} />}
      />
      {(["start", "end"] as const).map((field) => (
        <Row
          key={field}
          indent
          dim={!s.quiet_hours.enabled}
          title={field === "start" ? "Start" : "End"}
          text={field === "start" ? "When quiet hours begin." : "When quiet hours finish."}
          control={
            <TimeField
              label={field === "start" ? "Quiet hours start" : "Quiet hours end"}
              value={s.quiet_hours[field]}
              disabled={loading || !s.quiet_hours.enabled}
              onChange={(v) => change("quiet_hours", field, v)}
            />
          }
        />
      ))}
    </Card>
  );
}

function PreferencesCard() {
  const [sound, setSound] = useState(() => readKey(SOUND_EFFECTS_KEY) !== "false");
  return (
    <Card>
      <CardHead icon={<Volume2 size={20} />} title="Preferences" subtitle="Personalize how Velmo behaves" />
      <Row
        title="Sound effects"
        text="Play a sound when you complete a cleaning action"
        control={
          <Switch
            label="Sound effects"
            on={sound}
            onToggle={() => {
              const next = !sound;
              setSound(next);
              writeKey(SOUND_EFFECTS_KEY, next ? "true" : "false");
            }}
          />
        }
      />
    </Card>
  );
}

function GoalsCard() {
  const [field, setField] = useState(() => String(storedTarget(readKey(MONTHLY_CO2_TARGET_KEY))));
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const save = () => {
    setSaving(true);
    window.clearTimeout(timer.current);
    const ok = writeKey(MONTHLY_CO2_TARGET_KEY, String(targetFromField(field)));
    setSaving(false);
    if (ok) {
      setMessage("Goal saved!");
      timer.current = window.setTimeout(() => setMessage(null), 3000);
    } else {
      setMessage("Failed to save goal");
    }
  };

  return (
    <Card>
      <CardHead icon={<Target size={20} />} title="Goals" subtitle="Set your environmental targets" />
      <label className="mb-1 block text-[13px] font-medium" htmlFor="monthly-target">
        Monthly CO₂ Target (kg)
      </label>
      <input
        id="monthly-target"
        type="number"
        min={0}
        step={0.5}
        value={field}
        onChange={(e) => setField(e.target.value)}
        className={`${FIELD} [appearance:textfield] [&::-webkit-inner-spin-button]:appearance-none [&::-webkit-outer-spin-button]:appearance-none`}
      />
      <div className="mt-1 text-[12px] text-white/75">Target CO₂ reduction per month</div>
      <button type="button" className={`${PLAIN_BUTTON} mt-3`} disabled={saving} onClick={save}>
        {saving ? "Saving..." : "Save"}
      </button>
      {message && (
        <div
          role="status"
          className={`mt-3 rounded-control px-3 py-2 text-[13px] ${message.includes("Failed") ? "bg-[#dc2626]/20 text-[#fca5a5]" : "bg-[#1ECB77]/20 text-[#7CDEA3]"}`}
        >
          {message}
        </div>
      )}
    </Card>
  );
}

function SupportCard() {
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [message, setMessage] = useState("");
  const [sending, setSending] = useState(false);
  const [status, setStatus] = useState<"idle" | "success" | "error">("idle");
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    (async () => {
      try {
        const { data } = await getUser();
        const user = data.user;
        if (!user || !mounted.current) return;
        if (user.email) setEmail(user.email);
        const { data: row } = await fetchProfileFullName(user.id);
        if (row?.full_name && mounted.current) setName(row.full_name);
      } catch (e) {
        console.error("[Settings] prefilling the contact form failed:", e);
      }
    })();
    return () => {
      mounted.current = false;
    };
  }, []);

  const send = async () => {
    setStatus("idle");
    setSending(true);
    try {
      await invoke("send_support_email", { name: name.trim(), email: email.trim(), message: message.trim() });
      if (!mounted.current) return;
      setStatus("success");
      setMessage("");
    } catch {
      if (mounted.current) setStatus("error");
    } finally {
      if (mounted.current) setSending(false);
    }
  };

  return (
    <Card>
      <CardHead icon={<LifeBuoy size={20} />} title="Contact Support" subtitle="We usually respond within 24 hours" />
      <label className="mb-1 block text-[13px] font-medium" htmlFor="support-name">
        Name
      </label>
      <input id="support-name" className={FIELD} placeholder="Your name" value={name} onChange={(e) => setName(e.target.value)} />
      <label className="mb-1 mt-3 block text-[13px] font-medium" htmlFor="support-email">
        Email
      </label>
      <input id="support-email" type="email" className={FIELD} placeholder={SAMPLE_EMAIL} value={email} onChange={(e) => setEmail(e.target.value)} />
      <label className="mb-1 mt-3 block text-[13px] font-medium" htmlFor="support-message">
        Message
      </label>
      <textarea
        id="support-message"
        rows={4}
        className={`${FIELD} resize-y`}
        placeholder="Describe your issue or question..."
        value={message}
        onChange={(e) => setMessage(e.target.value)}
      />
      <button type="button" className={`${PLAIN_BUTTON} mt-3`} disabled={!canSend(name, email, message, sending)} onClick={send}>
        {sending ? "Sending..." : "Send Message"}
      </button>
      {status === "success" && (
        <div role="status" className="mt-3 rounded-control bg-[#1ECB77]/20 px-3 py-2 text-[13px] text-[#7CDEA3]">
          Message sent! We&apos;ll be in touch soon.
        </div>
      )}
      {status === "error" && (
        <div role="alert" className="mt-3 rounded-control bg-[#dc2626]/20 px-3 py-2 text-[13px] text-[#fca5a5]">
          Something went wrong. Please try again.
        </div>
      )}
    </Card>
  );
}

function DangerZoneCard() {
  const [open, setOpen] = useState(false);
  const [resetting, setResetting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      window.clearTimeout(timer.current);
    };
  }, []);

  const reset = async () => {
    setResetting(true);
    setError(null);
    try {
      const n = await deleteAllCarbonSavings();
      if (!mounted.current) return;
      setOpen(false);
      setResult(resetResultText(n));
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => setResult(null), 5000);
    } catch (e) {
      if (mounted.current) setError(resetErrorText(e));
    } finally {
      if (mounted.current) setResetting(false);
    }
  };

  return (
    <Card>
      <CardHead
        danger
        icon={<AlertTriangle size={20} className="text-[#fca5a5]" />}
        title="Danger Zone"
        subtitle="Irreversible actions that affect your saved data"
      />
      <Row
        title="Reset savings history"
        text="Deletes all recorded carbon savings for your account. New cleanups use the updated calculation."
        control={
          <button
            type="button"
            className={RED_BUTTON}
            onClick={() => {
              setError(null);
              setOpen(true);
            }}
          >
            Reset savings history
          </button>
        }
      />
      {result && (
        <div role="status" className="mt-2 rounded-control bg-[#1ECB77]/20 px-3 py-2 text-[13px] text-[#7CDEA3]">
          {result}
        </div>
      )}
      <Row
        title="Delete account"
        text="Your account is managed in the Velmo web portal."
        control={
          <button
            type="button"
            className={`${RED_BUTTON} inline-flex items-center gap-1.5`}
            onClick={() => openExternal(PORTAL_DELETE_ACCOUNT_URL).catch((e) => console.error("[Settings] Delete account openExternal failed:", e))}
          >
            Open portal <ExternalLink size={14} />
          </button>
        }
      />
      <Dialog open={open} onOpenChange={() => undefined}>
        <DialogContent>
          <DialogTitle className="m-0 text-[18px] font-semibold">Reset savings history?</DialogTitle>
          <DialogDescription className="mt-2 text-[14px] text-white/80">
            This will permanently delete all your recorded carbon savings. New cleanups will use the updated calculation. Continue?
          </DialogDescription>
          {error && (
            <div role="alert" className="mt-3 rounded-control bg-[#dc2626]/20 px-3 py-2 text-[13px] text-[#fca5a5]">
              {error}
            </div>
          )}
          <div className="mt-5 flex justify-end gap-2">
            <button type="button" className={PLAIN_BUTTON} disabled={resetting} onClick={() => setOpen(false)}>
              Cancel
            </button>
            <button type="button" className={RED_BUTTON} disabled={resetting} onClick={reset}>
              {resetting ? "Resetting..." : "Reset"}
            </button>
          </div>
        </DialogContent>
      </Dialog>
    </Card>
  );
}

export function SettingsView() {
  return (
    <div className="p-8 text-white">
      <div className="mx-auto max-w-[900px]">
        <h1 className="m-0 text-[24px] font-bold">Settings &amp; Support</h1>
        <div className="mb-5 mt-0.5 text-[13px] text-white/70">Manage your preferences</div>
        <div className="flex flex-col gap-4">
          <NotificationsCard />
          <PreferencesCard />
          <GoalsCard />
          <SupportCard />
          <DangerZoneCard />
        </div>
      </div>
    </div>
  );
}
