// The dark glass look of the sign-in screen, the onboarding and the Profile view: the panel their
// content sits on and the input fields on it.

import type { CSSProperties } from "react";

export const glassPanel: CSSProperties = {
  background: "rgba(255,255,255,0.08)",
  border: "1px solid rgba(255,255,255,0.12)",
  backdropFilter: "blur(20px)",
  borderRadius: 16,
};

export const fieldStyle: CSSProperties = {
  width: "100%",
  boxSizing: "border-box",
  padding: "10px 12px",
  borderRadius: 10,
  border: "1px solid rgba(255,255,255,0.2)",
  background: "rgba(255,255,255,0.08)",
  color: "#fff",
  fontSize: 14,
  outline: "none",
};
