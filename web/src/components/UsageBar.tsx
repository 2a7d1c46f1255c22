// A horizontal bar filled to a percentage on a faint track.

import { useEffect, useRef } from "react";

/** The fill of a bar: an override class first, then red at or above `critical`, amber at or above `warning` (a limit of 0 or none is not applied), else the brand gradient. */
export function usageFill(percent: number, limits: { warning?: number; critical?: number; fill?: string } = {}): string {
  if (limits.fill) return limits.fill;
  if (limits.critical && percent >= limits.critical) return "bg-danger";
  if (limits.warning && percent >= limits.warning) return "bg-warning";
  return "bg-linear-to-r/srgb from-brand-blue to-brand-green";
}

/** Percent as a fill width: within 0..100, 0 for anything not a number. */
export function fillWidth(percent: number): number {
  return Number.isNaN(percent) ? 0 : Math.min(100, Math.max(0, percent));
}

// The ease is 0.4 s, 24 frames at 60 a second. A fill that moves fewer pixels than that would be
// painted again and again at the same pixels, and a live view moves its bars a few pixels every poll:
// such a move steps instead, at most once per pixel, in 1, 2, 4 or 8 steps. Those counts share their
// step times, so the bars that a poll moves together are repainted together, in at most 8 frames.
// Larger moves ease.
const EASE_FRAMES = 24;
const MOST_STEPS = 8;

/** The timing of a move of the fill's edge by `movedPx` pixels. */
export function fillEasing(movedPx: number): string {
  const px = Math.abs(movedPx);
  if (px >= EASE_FRAMES) return "ease";
  let steps = 1;
  while (steps * 2 <= Math.min(px, MOST_STEPS)) steps *= 2;
  return `steps(${steps}, end)`;
}

/**
 * A bar `height` px high (8 unless told) filled to `percent` (width changes ease over 0.4 s);
 * `fill` overrides the fill's class; `warning`/`critical` turn it amber/red; `barTestId` marks the fill.
 */
export function UsageBar({
  percent,
  height = 8,
  warning,
  critical,
  fill,
  barTestId,
}: {
  percent: number;
  height?: number;
  warning?: number;
  critical?: number;
  fill?: string;
  barTestId?: string;
}) {
  const w = fillWidth(percent);
  const track = useRef<HTMLDivElement>(null);
  const shown = useRef(w);
  useEffect(() => {
    shown.current = w;
  }, [w]);
  // The track's width as last laid out: read before this render's changes reach the page.
  const movedPx = ((w - shown.current) / 100) * (track.current?.clientWidth ?? 0);
  return (
    // Contained: the track's size never depends on its fill, so a moving fill lays out nothing but
    // itself. Without it each step laid out the whole view around the bar again.
    <div ref={track} className="w-full overflow-hidden bg-white/15" style={{ height, borderRadius: height / 2, contain: "strict" }}>
      <div
        data-testid={barTestId}
        className={`h-full transition-[width] duration-400 ${usageFill(w, { warning, critical, fill })}`}
        style={{ width: `${w}%`, transitionTimingFunction: fillEasing(movedPx) }}
      />
    </div>
  );
}
