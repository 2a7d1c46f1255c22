// A view's poll: calls `fn` at once and then every `ms` milliseconds while the view is mounted and its
// window is shown. While the page is hidden nothing runs; when it is shown again `fn` runs once at once
// and the rhythm starts over from there. A call that returns a promise is awaited before the next one
// is timed, so slow calls never pile up.

import { useEffect, useLayoutEffect, useRef } from "react";

/** Polls `fn` every `ms` ms while mounted and visible; a hidden window answers no poll. */
export function usePolled(fn: () => unknown, ms: number): void {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let running = false;
    let stopped = false;
    const hidden = () => document.visibilityState === "hidden";

    const schedule = () => {
      clearTimeout(timer);
      timer = undefined;
      if (!stopped && !hidden()) timer = setTimeout(tick, ms);
    };

    async function tick() {
      timer = undefined;
      if (stopped || hidden() || running) return;
      running = true;
      try {
        await latest.current();
      } catch (e) {
        console.error("[poll] failed:", e);
      } finally {
        running = false;
      }
      schedule();
    }

    const onVisibility = () => {
      if (hidden()) {
        clearTimeout(timer);
        timer = undefined;
      } else if (!running) {
        clearTimeout(timer);
        void tick();
      }
    };

    document.addEventListener("visibilitychange", onVisibility);
    if (!hidden()) void tick();
    return () => {
      stopped = true;
      clearTimeout(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [ms]);
}
