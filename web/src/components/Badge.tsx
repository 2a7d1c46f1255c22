// A small pill with a word or a figure: tones for the health bands, and a quiet one for neutral facts.

import type { ReactNode } from "react";

// White labels stand on shades of the amber and the red dark enough for 4.5:1.
const TONES = {
  healthy: "bg-brand-green text-navy",
  warning: "bg-[#a06707] text-white",
  critical: "bg-[#dc2626] text-white",
  neutral: "bg-white/12 text-white",
} as const;

/** The tones a badge can take. */
export type BadgeTone = keyof typeof TONES;

/** A pill: 11 px semibold for the band tones; `size="md"` is the 12 px pill of neutral facts (durations). */
export function Badge({ tone = "neutral", size = "sm", children }: { tone?: BadgeTone; size?: "sm" | "md"; children: ReactNode }) {
  const dims = size === "sm" ? "px-2 py-0.5 text-[11px] font-semibold" : "px-2.5 py-[3px] text-[12px]";
  return <span className={`inline-block self-start rounded-full ${dims} ${TONES[tone]}`}>{children}</span>;
}
