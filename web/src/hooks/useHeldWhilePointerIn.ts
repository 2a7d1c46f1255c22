// Changes that would move what the pointer rests on, held while the pointer is over a part of a view.
// A poll that adds a row to a list pushes everything below it down; a click aimed at a button there
// would land on whatever took its place. While the pointer is there such a change waits, and happens
// the moment the pointer leaves (or at once, when the pointer is elsewhere).

import { useCallback, useEffect, useRef, useState } from "react";

export interface PointerHold {
  /** Tells whether the pointer is over the part that holds changes; leaving it lets the waiting changes happen. */
  pointerIn: (inside: boolean) => void;
  /** Runs `change` now, or once the pointer leaves; a later change under the same `slot` replaces a waiting one. */
  whenPointerOut: (slot: string, change: () => void) => void;
  /** Some change waits for the pointer to leave. */
  waiting: boolean;
}

export function useHeldWhilePointerIn(): PointerHold {
  const inside = useRef(false);
  const queued = useRef(new Map<string, () => void>());
  const [waiting, setWaiting] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const release = useCallback(() => {
    const changes = [...queued.current.values()];
    queued.current.clear();
    setWaiting(false);
    for (const change of changes) change();
  }, []);

  const pointerIn = useCallback(
    (now: boolean) => {
      const was = inside.current;
      inside.current = now;
      if (was && !now) release();
    },
    [release],
  );

  const whenPointerOut = useCallback((slot: string, change: () => void) => {
    if (!alive.current) return;
    if (!inside.current) {
      change();
      return;
    }
    queued.current.set(slot, change);
    setWaiting(true);
  }, []);

  return { pointerIn, whenPointerOut, waiting };
}
