// A box for a table that may be wider than the room it is given: it scrolls its content sideways,
// and while it does, it is kept no taller than the view area. Its scrollbar sits at its bottom, so a
// long table would otherwise carry it far below the window's edge, out of sight of every row above.

import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";

/** Classes of a box while it scrolls sideways: no taller than the view area (less its padding and the title bar). */
export const WHILE_WIDE = "max-h-[calc(100vh-96px)] overflow-y-auto";

/**
 * Whether the box `ref` holds is narrower than its content, followed as either changes size. The box's
 * own upright scrollbar does not count against its room: it shows only while the box is narrower, and
 * counting it would keep the box narrower once it had been. `shown`: the box is drawn (a box that
 * appears later is followed from then on).
 */
export function useScrollsSideways(ref: RefObject<HTMLElement | null>, shown = true): boolean {
  const [wide, setWide] = useState(false);
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    const check = () => {
      const s = getComputedStyle(box);
      setWide(box.scrollWidth > box.offsetWidth - parseFloat(s.borderLeftWidth) - parseFloat(s.borderRightWidth) + 1);
    };
    check();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(check);
    observer.observe(box);
    for (const child of box.children) observer.observe(child);
    return () => observer.disconnect();
  }, [ref, shown]);
  return wide;
}

/** The width a box has for its content, its own upright scrollbar not taken off. */
export function roomOf(box: HTMLElement): number {
  const s = getComputedStyle(box);
  const edges = ["borderLeftWidth", "borderRightWidth", "paddingLeft", "paddingRight"] as const;
  return edges.reduce((w, k) => w - parseFloat(s[k]), box.offsetWidth);
}

/** `children` in a box that scrolls sideways when they are wider; `boxRef` gets the box (to measure its room). */
export function SidewaysScroll({ children, boxRef, className = "" }: { children: ReactNode; boxRef?: RefObject<HTMLDivElement | null>; className?: string }) {
  const own = useRef<HTMLDivElement>(null);
  const ref = boxRef ?? own;
  const wide = useScrollsSideways(ref);
  return (
    <div ref={ref} data-wide={wide || undefined} className={`overflow-x-auto ${wide ? WHILE_WIDE : ""} ${className}`}>
      {children}
    </div>
  );
}
