// Bars side by side whose heights are fixed pixel sizes: each bar is its value's share of the scale
// times the tallest height, never below a least height, so a small value still shows.

import type { ReactNode } from "react";

/** One bar: its value, the text above it, a text inside near its foot, the label under it, and the fill's class (the brand gradient upwards unless told). */
export interface ChartBar {
  key: string;
  value: number;
  above?: ReactNode;
  inside?: ReactNode;
  label?: ReactNode;
  fill?: string;
  /** Extra classes for the bar's column (opacity of a month that is not the current one, an outline). */
  className?: string;
}

/** Height in px of a bar of `value`: max(minPx, value / scale x maxPx), with a scale of at least `floor` (0 or less and non-numbers count as 0). */
export function barHeight(value: number, scale: number, maxPx: number, minPx: number, floor = 1): number {
  const v = Number.isFinite(value) && value > 0 ? value : 0;
  const s = Number.isFinite(scale) ? Math.max(scale, floor) : floor;
  return Math.max(minPx, (v / s) * maxPx);
}

/** The scale of a set of values: the largest of them. */
export function chartScale(values: readonly number[]): number {
  return values.reduce((m, v) => (Number.isFinite(v) && v > m ? v : m), 0);
}

/**
 * Bars in a row `rowPx` high (defaults to maxPx plus room for the texts), each `barWidth` px wide at
 * most; heights by `barHeight` over `scale` (the largest value unless told, at least `floor`).
 */
export function BarChart({
  bars,
  maxPx,
  minPx = 4,
  scale,
  floor = 1,
  barWidth = 48,
  rowPx,
}: {
  bars: readonly ChartBar[];
  maxPx: number;
  minPx?: number;
  scale?: number;
  floor?: number;
  barWidth?: number;
  rowPx?: number;
}) {
  const s = scale ?? chartScale(bars.map((b) => b.value));
  return (
    <div className="flex items-end justify-around gap-2" style={rowPx ? { height: rowPx } : undefined}>
      {bars.map((b) => (
        <div key={b.key} className={`flex min-w-0 flex-1 flex-col items-center justify-end gap-1 ${b.className ?? ""}`} data-bar={b.key}>
          {b.above !== undefined && <div className="text-[12px] text-white">{b.above}</div>}
          <div
            data-testid="chart-bar"
            className={`relative flex w-full items-end justify-center rounded-t-[6px] ${b.fill ?? "bg-linear-to-t/srgb from-brand-blue to-brand-green"}`}
            style={{ height: barHeight(b.value, s, maxPx, minPx, floor), maxWidth: barWidth }}
          >
            {b.inside !== undefined && <span className="pb-1 text-[10px] font-semibold text-white">{b.inside}</span>}
          </div>
          {b.label !== undefined && <div className="text-[12px] text-white/70">{b.label}</div>}
        </div>
      ))}
    </div>
  );
}
