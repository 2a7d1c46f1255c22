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

// A move of the fill takes 0.4 s in at most 8 steps, one per pixel for shorter moves: 1, 2, 4 or 8
// steps, which share their step times, so the bars that a poll moves together are repainted
// together, in at most 8 frames. Eased at every display frame, a live view repainted its bars 24
// times a poll, most of them a pixel or less apart, and each repaint cost as much as the poll's
// whole change of figures. The first step is taken at once: a bar given a new width every 100 ms (a
// scan's progress) would otherwise start over before its first step and stand still.
//
// The fill keeps the track's full width and shows its share through a clip, with its gradient sized
// to that share: a clip or a background size is only repainted, where a width is laid out. WebKit
// lays out one changed box on its own but falls back to laying out and repainting the whole page
// when two do in one frame, which a poll moving several bars did at each step.
const MOST_STEPS = 8;

/** The timing of a move of the fill's edge by `movedPx` pixels. */
export function fillEasing(movedPx: number): string {
  const px = Math.abs(movedPx);
  let steps = 1;
  while (steps < MOST_STEPS && steps * 2 <= px) steps *= 2;
  return `steps(${steps}, start)`;
}

/**
 * A bar `height` px high (8 unless told) filled to `percent` (width changes move over 0.4 s);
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
    // Contained: the track's size never depends on its fill, so nothing outside it is laid out again.
    <div ref={track} className="w-full overflow-hidden bg-white/15" style={{ height, borderRadius: height / 2, contain: "strict" }}>
      <div
        data-testid={barTestId}
        className={`h-full w-full ${usageFill(w, { warning, critical, fill })}`}
        style={{
          clipPath: `inset(0 ${100 - w}% 0 0)`,
          backgroundSize: `${w}% 100%`,
          transitionProperty: "clip-path, background-size",
          transitionDuration: "400ms",
          transitionTimingFunction: fillEasing(movedPx),
        }}
      />
    </div>
  );
}
