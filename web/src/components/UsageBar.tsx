// A horizontal bar filled to a percentage on a faint track.

import { useEffect, useLayoutEffect, useRef } from "react";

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
// steps on one shared clock, so the bars that a poll moves together are repainted together, in at
// most 8 frames, and a move of under 2 pixels is drawn at once. The first step is taken at once: a
// bar given a new share every 100 ms (a scan's progress) would otherwise start over before its first
// step and stand still.
//
// The steps are drawn by a timer rather than by a CSS transition, because the engine ticks a
// running transition at every display frame, steps or not: a 1-step move still cost two dozen
// style passes. And the fill keeps the track's full width and shows its share through a clip, with
// its gradient sized to that share: a clip or a background size is only repainted, where a width is
// laid out, and WebKit falls back to laying out and repainting the whole page when two boxes are
// laid out on their own in one frame.
const MOVE_MS = 400;
const MOST_STEPS = 8;
const TICK_MS = MOVE_MS / MOST_STEPS;

/** The number of steps of a move of the fill's edge by `movedPx` pixels: 1, 2, 4 or 8. */
export function fillSteps(movedPx: number): number {
  const px = Math.abs(movedPx);
  let steps = 1;
  while (steps < MOST_STEPS && steps * 2 <= px) steps *= 2;
  return steps;
}

interface Move {
  el: HTMLElement;
  from: number;
  to: number;
  steps: number;
  ticks: number;
}

/** The share each fill shows now, mid-move included. */
const drawnShare = new WeakMap<HTMLElement, number>();

// A move is worth its frames only where it can be seen: a fill scrolled out of sight takes its new
// share at once, as a view that polls moves a dozen bars below the fold at every reading. Until the
// observer has first spoken of a fill, it counts as seen.
const outOfSight = new WeakSet<Element>();
let sight: IntersectionObserver | undefined;

function watchSight(el: HTMLElement): () => void {
  if (typeof IntersectionObserver === "undefined") return () => undefined;
  sight ??= new IntersectionObserver((entries) => {
    for (const e of entries) {
      if (e.isIntersecting) outOfSight.delete(e.target);
      else outOfSight.add(e.target);
    }
  });
  sight.observe(el);
  return () => {
    sight?.unobserve(el);
    outOfSight.delete(el);
  };
}

const moves = new Set<Move>();
let clock: ReturnType<typeof setInterval> | undefined;

function drawFill(el: HTMLElement, percent: number) {
  drawnShare.set(el, percent);
  el.style.clipPath = `inset(0 ${100 - percent}% 0 0)`;
  el.style.backgroundSize = `${percent}% 100%`;
}

/** Draws the step `m` has reached; true once that is its last. */
function advance(m: Move): boolean {
  const step = Math.min(m.steps, 1 + Math.floor((m.ticks * m.steps) / MOST_STEPS));
  drawFill(m.el, m.from + ((m.to - m.from) * step) / m.steps);
  return step === m.steps;
}

function stopClockWhenStill() {
  if (moves.size > 0) return;
  clearInterval(clock);
  clock = undefined;
}

function tick() {
  for (const m of moves) {
    m.ticks += 1;
    if (advance(m)) moves.delete(m);
  }
  stopClockWhenStill();
}

/** Moves `el`'s fill to `to` percent in `steps` steps; the returned function stops it where it is. */
function moveFill(el: HTMLElement, to: number, steps: number): () => void {
  const m: Move = { el, from: drawnShare.get(el) ?? to, to, steps, ticks: 0 };
  if (advance(m)) return () => undefined;
  moves.add(m);
  clock ??= setInterval(tick, TICK_MS);
  return () => {
    moves.delete(m);
    stopClockWhenStill();
  };
}

/**
 * A bar `height` px high (8 unless told) filled to `percent` (a change moves over 0.4 s);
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
  const bar = useRef<HTMLDivElement>(null);
  // Before the page is painted, so a bar is first drawn at its share and a change starts at once.
  useLayoutEffect(() => {
    const el = bar.current!;
    const from = drawnShare.get(el);
    if (from === undefined) {
      drawFill(el, w);
      return;
    }
    if (outOfSight.has(el)) {
      drawFill(el, w);
      return;
    }
    const trackPx = track.current?.clientWidth ?? 0;
    const movedPx = ((w - from) / 100) * trackPx;
    // A move of under half a pixel draws nothing new: the fill stays, and the next share is measured
    // from it, so small moves that add up are drawn once they show.
    if (trackPx > 0 && Math.abs(movedPx) < 0.5) return;
    return moveFill(el, w, fillSteps(movedPx));
  }, [w]);
  useEffect(() => watchSight(bar.current!), []);
  return (
    // Contained: the track's size never depends on its fill, so nothing outside it is laid out again.
    <div ref={track} className="w-full overflow-hidden bg-white/15" style={{ height, borderRadius: height / 2, contain: "strict" }}>
      <div ref={bar} data-testid={barTestId} className={`h-full w-full ${usageFill(w, { warning, critical, fill })}`} />
    </div>
  );
}
