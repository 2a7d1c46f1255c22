// The agent popup's card: the daily summary with its three figures, or a smart alert.

import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { X } from "lucide-react";
import { listen } from "../bridge/shell";
import { invoke, type AgentPopupPayload } from "../bridge/commands";
import { resolveGridIntensity } from "../carbon/model";
import { POPUP_PAYLOAD_EVENT } from "../bridge/events";
import { co2Tile, costTile, energyTile, type Tile } from "./tiles";

export const START_PAYLOAD: AgentPopupPayload = {
  title: "Velmo Agent",
  body: "Run a scan to see what your Agent found today.",
  co2_g: 0,
  energy_wh: 0,
  annual_cost_eur: 0,
  findings_count: 0,
  mode: "daily_summary",
};

const closePopup = () => invoke("close_popup").catch(() => undefined);

async function openVelmo(): Promise<void> {
  try {
    await invoke("popup_open_main_at_agent");
  } catch (e) {
    console.error("[Popup] Open Velmo failed:", e);
    await closePopup();
  }
}

async function runAgent(): Promise<void> {
  try {
    const { gPerKwh } = resolveGridIntensity();
    invoke("run_agent_scan", { gridIntensityGCo2PerKwh: gPerKwh }).catch((e) =>
      console.error("[Popup] run_agent_scan failed:", e),
    );
    await invoke("popup_open_main_at_agent");
  } catch (e) {
    console.error("[Popup] Run Agent failed:", e);
    await closePopup();
  }
}

/** A value that shows in full: drawn at `size` px, or smaller when that would not fit its box. */
function FitValue({ text, size }: { text: string; size: number }) {
  const ref = useRef<HTMLDivElement>(null);
  const [fontSize, setFontSize] = useState(size);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const fit = () => {
      el.style.fontSize = `${size}px`;
      const room = el.clientWidth;
      const need = el.scrollWidth;
      const fitted = need > room && room > 0 ? Math.max(9, Math.floor((size * room * 10) / need) / 10) : size;
      el.style.fontSize = `${fitted}px`;
      setFontSize(fitted);
    };
    fit();
    // The embedded font may arrive after the first layout; measure again once it has.
    void document.fonts?.ready.then(fit);
  }, [text, size]);
  return (
    <div ref={ref} style={{ fontSize, fontWeight: 500, whiteSpace: "nowrap", overflow: "hidden" }}>
      {text}
    </div>
  );
}

function TileBox({ tile, label }: { tile: Tile; label: string }) {
  return (
    <div
      data-testid={`tile-${label}`}
      style={{ flex: 1, minWidth: 0, background: "rgba(255,255,255,0.1)", borderRadius: 8, padding: "6px 6px" }}
    >
      <FitValue text={tile.value} size={16} />
      <div style={{ fontSize: 10, color: "rgba(255,255,255,0.85)" }}>{tile.unit}</div>
    </div>
  );
}

function LinkButton({ label, onPress }: { label: string; onPress: () => void }) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      data-velmo-drag-region="false"
      onClick={onPress}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        border: "none",
        background: "none",
        padding: 0,
        fontSize: 12,
        fontWeight: 500,
        fontFamily: "inherit",
        cursor: "pointer",
        color: hover ? "#fff" : "rgba(255,255,255,0.85)",
        textDecoration: hover ? "underline" : "none",
      }}
    >
      {label}
    </button>
  );
}

export function PopupCard() {
  const [payload, setPayload] = useState<AgentPopupPayload>(START_PAYLOAD);
  const [closeHover, setCloseHover] = useState(false);
  const [mainHover, setMainHover] = useState(false);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen<AgentPopupPayload>(POPUP_PAYLOAD_EVENT, (e) => setPayload({ ...(e.payload ?? START_PAYLOAD) }))
      .then((off) => (gone ? off() : (unlisten = off)))
      .catch((e) => console.error("[Popup] listening for popup-payload failed:", e));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const alert = payload.mode === "smart_alert";
  const card: CSSProperties = {
    boxSizing: "border-box",
    width: "100%",
    height: "100%",
    padding: "12px 14px",
    borderRadius: 16,
    overflow: "hidden",
    background: "linear-gradient(135deg, #0914C1 0%, #106A3E 100%)",
    boxShadow: "0 12px 36px rgba(0,0,0,0.42)",
    color: "#fff",
    userSelect: "none",
    display: "flex",
    flexDirection: "column",
    gap: 8,
  };

  return (
    <div data-velmo-drag-region="" data-testid="popup-card" style={card}>
      <div data-velmo-drag-region="" style={{ display: "flex", alignItems: "center", justifyContent: "space-between" }}>
        <div data-velmo-drag-region="" style={{ display: "flex", alignItems: "center", gap: 8 }}>
          <img
            src="/velmo-logo-v9-white-32.png"
            alt="Velmo"
            width={22}
            height={22}
            draggable={false}
            style={{ width: 22, height: 22 }}
          />
          <span style={{ fontSize: 18, fontWeight: 500, letterSpacing: "-0.01em" }}>Velmo</span>
        </div>
        <button
          type="button"
          aria-label="Close"
          data-velmo-drag-region="false"
          onClick={() => void closePopup()}
          onMouseEnter={() => setCloseHover(true)}
          onMouseLeave={() => setCloseHover(false)}
          style={{
            width: 20,
            height: 20,
            padding: 0,
            border: "none",
            background: "none",
            cursor: "pointer",
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            color: closeHover ? "#fff" : "rgba(255,255,255,0.75)",
          }}
        >
          <X size={16} />
        </button>
      </div>

      <div data-testid="popup-title" style={{ fontSize: 17, fontWeight: 700, lineHeight: 1.2 }}>
        {payload.title ?? ""}
      </div>
      <div
        data-testid="popup-body"
        style={{
          fontSize: 13,
          color: "rgba(255,255,255,0.92)",
          lineHeight: 1.4,
          display: "-webkit-box",
          WebkitLineClamp: 2,
          WebkitBoxOrient: "vertical",
          overflow: "hidden",
          maxHeight: "2.8em",
        }}
      >
        {payload.body ?? ""}
      </div>

      {alert ? (
        <div style={{ flex: 1 }} />
      ) : (
        <div style={{ display: "flex", gap: 8 }}>
          <TileBox label="co2" tile={co2Tile(payload.co2_g)} />
          <TileBox label="energy" tile={energyTile(payload.energy_wh)} />
          <TileBox label="cost" tile={costTile(payload.annual_cost_eur)} />
        </div>
      )}

      <button
        type="button"
        data-velmo-drag-region="false"
        onClick={() => void (alert ? openVelmo() : runAgent())}
        onMouseEnter={() => setMainHover(true)}
        onMouseLeave={() => setMainHover(false)}
        style={{
          width: "100%",
          padding: "9px 12px",
          border: "none",
          borderRadius: 10,
          background: mainHover ? "#117A47" : "#14874F",
          color: "#fff",
          fontSize: 14,
          fontWeight: 600,
          fontFamily: "inherit",
          cursor: "pointer",
          marginTop: alert ? 0 : "auto",
        }}
      >
        {alert ? "Open Velmo" : "Run Agent"}
      </button>

      <div style={{ display: "flex", justifyContent: "center", alignItems: "center", gap: 8 }}>
        {!alert && (
          <>
            <LinkButton label="Open Velmo" onPress={() => void openVelmo()} />
            <span aria-hidden style={{ color: "rgba(255,255,255,0.3)", fontSize: 12 }}>·</span>
          </>
        )}
        <LinkButton label="Dismiss" onPress={() => void closePopup()} />
      </div>
    </div>
  );
}
