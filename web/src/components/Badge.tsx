// A small pill with a word or a figure: tones for the health bands, and a quiet one for neutral facts.

import type { ReactNode } from "react";

// Each pairs a fill and a text colour that reach 4.5:1 together (the badge's text is small).
export const BADGE_TONES = {
  healthy: "bg-brand-green text-navy",
  warning: "bg-warning-deep text-white",
  critical: "bg-danger-deep text-white",
  neutral: "bg-white/10 text-white",
} as const;

/** The tones a badge can take. */
export type BadgeTone = keyof typeof BADGE_TONES;

/** A pill: 11 px semibold for the band tones; `size="md"` is the 12 px pill of neutral facts (durations). */
export function Badge({ tone = "neutral", size = "sm", children }: { tone?: BadgeTone; size?: "sm" | "md"; children: ReactNode }) {
  const dims = size === "sm" ? "px-2 py-0.5 text-[11px] font-semibold" : "px-2.5 py-[3px] text-[12px]";
  return <span className={`inline-block self-start rounded-full ${dims} ${BADGE_TONES[tone]}`}>{children}</span>;
}
