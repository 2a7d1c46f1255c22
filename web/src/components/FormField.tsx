// A labelled form entry of the onboarding and the Profile view: the label with an optional control
// beside it, the input, and an optional hint below.

import type { CSSProperties, ReactNode } from "react";

export interface FormFieldProps {
  label: string;
  extra?: ReactNode;
  hint?: string;
  children: ReactNode;
}

export function FormField({ label, extra, hint, children, style }: FormFieldProps & { style: CSSProperties }) {
  return (
    <div style={style}>
      <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", marginBottom: 6 }}>
        <label style={{ fontSize: 13, fontWeight: 500, color: "rgba(255,255,255,0.85)" }}>{label}</label>
        {extra}
      </div>
      {children}
      {hint && <div style={{ fontSize: 12, color: "rgba(255,255,255,0.85)", marginTop: 6 }}>{hint}</div>}
    </div>
  );
}
