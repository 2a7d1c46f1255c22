// A paged list whose pager sits below its rows: the pager is where the user clicks, so after the
// click the view is scrolled down to it and the new page would open at its last rows.

import { useLayoutEffect, useRef, type RefObject } from "react";

/** The nearest box above `el` that is scrolled vertically, or null. */
function scrollerOf(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (p.scrollTop > 0 && /auto|scroll/.test(getComputedStyle(p).overflowY)) return p;
  }
  return null;
}

/**
 * Each time `page` changes after the first render, brings the top of `list` into sight when it lies
 * above the scrolled box's visible top, so every page opens at its first row. A list whose top is
 * already in sight stays where it is.
 */
export function usePageOpensAtTop(list: RefObject<HTMLElement | null>, page: number): void {
  const shown = useRef(page);
  useLayoutEffect(() => {
    if (shown.current === page) return;
    shown.current = page;
    const el = list.current;
    const scroller = el && scrollerOf(el);
    if (!el || !scroller) return;
    const above = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop;
    if (above < 0) scroller.scrollTop += above;
  }, [list, page]);
}
