// One subscription to a backend event for as long as the component is mounted. The handler may change
// on every render: the latest one is kept in a ref, so the subscription is made once per event name.

import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { listenTo, type BackendEventName, type BackendEvents } from "../bridge/events";

/** Calls `handler` with each payload of `name` while mounted; returns a function that unsubscribes early. */
export function useBackendEvent<K extends BackendEventName>(
  name: K,
  handler: (payload: BackendEvents[K]) => void,
): () => void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  const stop = useRef<() => void>(() => undefined);

  useEffect(() => {
    let off: (() => void) | undefined;
    let done = false;
    stop.current = () => {
      done = true;
      off?.();
      off = undefined;
    };
    listenTo(name, (payload) => {
      if (!done) latest.current(payload);
    })
      .then((unlisten) => {
        // Unsubscribed (or unmounted) before the shell confirmed the listener: remove it at once.
        if (done) unlisten();
        else off = unlisten;
      })
      .catch((e) => console.error(`[events] listening for ${name} failed:`, e));
    return () => stop.current();
  }, [name]);

  return useCallback(() => stop.current(), []);
}
