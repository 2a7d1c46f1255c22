// Where a floating panel (tip bubble, menu, choice list) goes: beside its anchor on the side asked
// for, on the other side when that has more room and the asked side is too small, and always inside
// the viewport, so no panel opens outside the window.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Side = "above" | "below";

/** The panel's top-left corner in viewport pixels and the side it ended on. */
export interface Placement {
  left: number;
  top: number;
  side: Side;
  /** Height the panel may take on that side (for a list that scrolls instead of leaving the window). */
  room: number;
}

/** Space kept between a panel and the viewport's edges. */
export const VIEWPORT_MARGIN = 8;

/**
 * Places a `panel` of the given size against `anchor` (both in viewport pixels) in a viewport of
 * `viewport` size: on `side` with `gap` px between, flipped when the panel does not fit there and the
 * other side has more room; aligned with the anchor's left edge ("start") or centred on it ("center"),
 * then moved inside the viewport's margins.
 */
export function placeFloating(
  anchor: Box,
  panel: { width: number; height: number },
  viewport: { width: number; height: number },
  side: Side = "below",
  align: "start" | "center" = "start",
  gap = 4,
): Placement {
  const m = VIEWPORT_MARGIN;
  const roomBelow = viewport.height - (anchor.top + anchor.height) - gap - m;
  const roomAbove = anchor.top - gap - m;
  let chosen = side;
  if (side === "below" && panel.height > roomBelow && roomAbove > roomBelow) chosen = "above";
  if (side === "above" && panel.height > roomAbove && roomBelow > roomAbove) chosen = "below";
  const room = Math.max(0, chosen === "below" ? roomBelow : roomAbove);
  const height = Math.min(panel.height, room);
  let top = chosen === "below" ? anchor.top + anchor.height + gap : anchor.top - gap - height;
  top = Math.max(m, Math.min(top, viewport.height - m - height));
  let left = align === "center" ? anchor.left + anchor.width / 2 - panel.width / 2 : anchor.left;
  left = Math.max(m, Math.min(left, viewport.width - m - panel.width));
  return { left: Math.round(left), top: Math.round(top), side: chosen, room: Math.floor(room) };
}
