// A view's poll: calls `fn` at once and then every `ms` milliseconds while the view is mounted and its
// window is shown. While the page is hidden nothing runs; when it is shown again `fn` runs once at once
// and the rhythm starts over from there. A call that returns a promise is awaited before the next one
// is timed, so slow calls never pile up.

import { useEffect, useLayoutEffect, useRef } from "react";

// Polls with a timer armed, and polls with a call under way, across the page. The real-window suites
// read them to show that a hidden window keeps nothing going: no clock can show that on a busy machine.
const live = { armed: 0, running: 0 };
(globalThis as { __velmoPolls?: () => typeof live }).__velmoPolls = () => ({ ...live });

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

    const disarm = () => {
      if (timer === undefined) return;
      clearTimeout(timer);
      timer = undefined;
      live.armed--;
    };
    const schedule = () => {
      disarm();
      if (!stopped && !hidden()) {
        timer = setTimeout(tick, ms);
        live.armed++;
      }
    };

    async function tick() {
      if (timer !== undefined) {
        timer = undefined;
        live.armed--;
      }
      if (stopped || hidden() || running) return;
      running = true;
      live.running++;
      try {
        await latest.current();
      } catch (e) {
        console.error("[poll] failed:", e);
      } finally {
        running = false;
        live.running--;
      }
      schedule();
    }

    const onVisibility = () => {
      if (hidden()) {
        disarm();
      } else if (!running) {
        disarm();
        void tick();
      }
    };

    document.addEventListener("visibilitychange", onVisibility);
    if (!hidden()) void tick();
    return () => {
      stopped = true;
      disarm();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [ms]);
}
