import { useEffect, useRef, useState } from "react";
import { toastAmount, toastEmoji, toastEquivalence, toastFreedLine } from "./toastRules";

const SHOW_MS = 4000;
const SLIDE_MS = 300;

/** `version` changes whenever new values arrive, which restarts the 4 s display. */
export function CarbonSavedToast({
  co2Grams,
  mbFreed,
  onClose,
  version = 0,
}: {
  co2Grams: number;
  mbFreed?: number;
  onClose: () => void;
  version?: number;
}) {
  const [shown, setShown] = useState(false);
  const [barFull, setBarFull] = useState(true);
  const closing = useRef<number | undefined>(undefined);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  const slideOut = () => {
    setShown(false);
    window.clearTimeout(closing.current);
    closing.current = window.setTimeout(() => onCloseRef.current(), SLIDE_MS);
  };

  useEffect(() => {
    window.clearTimeout(closing.current);
    setBarFull(true);
    const frame = window.requestAnimationFrame(() => {
      setShown(true);
      window.requestAnimationFrame(() => setBarFull(false));
    });
    const timer = window.setTimeout(slideOut, SHOW_MS);
    return () => {
      window.cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [version]);

  useEffect(() => () => window.clearTimeout(closing.current), []);

  const freed = toastFreedLine(mbFreed);
  return (
    <div
      role="status"
      data-testid="carbon-saved-toast"
      style={{
        position: "fixed",
        right: 24,
        bottom: 24,
        zIndex: 1000,
        width: 300,
        boxSizing: "border-box",
        padding: "20px 24px",
        background: "#0f1a3e",
        border: "1px solid rgba(30,203,119,0.35)",
        borderRadius: 16,
        boxShadow: "0 8px 32px rgba(0,0,0,0.4)",
        overflow: "hidden",
        transform: shown ? "translateX(0)" : "translateX(110%)",
        transition: `transform ${SLIDE_MS}ms ease-out`,
      }}
    >
      <button
        type="button"
        aria-label="Close"
        onClick={slideOut}
        style={{
          position: "absolute",
          top: 8,
          right: 12,
          border: "none",
          background: "none",
          color: "#94a3b8",
          fontSize: 18,
          cursor: "pointer",
          lineHeight: 1,
        }}
      >
        ×
      </button>
      <div style={{ display: "flex", gap: 14, alignItems: "flex-start" }}>
        <div style={{ fontSize: 36, lineHeight: 1 }}>{toastEmoji(co2Grams)}</div>
        <div>
          <div style={{ color: "#fff", fontSize: 16, fontWeight: 700 }}>Nice work!</div>
          <div style={{ color: "#1ECB77", fontSize: 13 }}>You just saved {toastAmount(co2Grams)}</div>
          <div style={{ color: "#94a3b8", fontSize: 12, marginTop: 6 }}>{toastEquivalence(co2Grams)}</div>
          {freed && <div style={{ color: "#94a3b8", fontSize: 12, marginTop: 4 }}>{freed}</div>}
        </div>
      </div>
      <div style={{ position: "absolute", left: 0, right: 0, bottom: 0, height: 3, background: "rgba(255,255,255,0.08)" }}>
        <div
          style={{
            height: "100%",
            background: "#1ECB77",
            width: barFull ? "100%" : "0%",
            transition: barFull ? "none" : `width ${SHOW_MS}ms linear`,
          }}
        />
      </div>
    </div>
  );
}
