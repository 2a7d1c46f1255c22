// A horizontal bar filled to a percentage on a faint track.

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
  return (
    <div className="w-full overflow-hidden bg-white/15" style={{ height, borderRadius: height / 2 }}>
      <div
        data-testid={barTestId}
        className={`h-full transition-[width] duration-400 ease-[ease] ${usageFill(w, { warning, critical, fill })}`}
        style={{ width: `${w}%` }}
      />
    </div>
  );
}
