// State for what a poll answers. Setting a value that holds the same data as the current one does
// nothing at all (no render, not even the one React may make before it bails out), and a changed
// value keeps the identity of its unchanged parts, so memoised parts of a view skip their render.

import { useCallback, useRef, useState } from "react";
import { shareUnchanged } from "../lib/shareUnchanged";

/** Like `useState`, but the setter takes a whole value and ignores one equal in content to the current. */
export function useSharedState<T>(initial: T | (() => T)): [T, (next: T) => void] {
  const [value, setValue] = useState(initial);
  // Only the setter below changes the value, so the ref follows it without reading it in render.
  const current = useRef(value);
  const set = useCallback((next: T) => {
    const shared = shareUnchanged(current.current, next);
    if (shared === current.current) return;
    current.current = shared;
    setValue(() => shared);
  }, []);
  return [value, set];
}
