// Polls answer fresh objects every time, even when nothing in them changed. Handing React the
// previous object wherever the new one holds the same values lets memoised parts of a view skip
// their render, and lets a state setter given the previous value skip the whole view's render.

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && (Object.getPrototypeOf(v) === Object.prototype || Object.getPrototypeOf(v) === null);

/**
 * `next`, in which every part (array element, object property, at any depth) that holds the same
 * values as the same part of `prev` is `prev`'s part itself; `prev` itself when nothing differs.
 * Arrays and plain objects are compared by content, dates by their time, anything else by identity
 * (numbers as `Object.is`, so NaN equals NaN).
 */
export function shareUnchanged<T>(prev: T, next: T): T {
  if (Object.is(prev, next)) return prev;
  if (prev instanceof Date && next instanceof Date) return prev.getTime() === next.getTime() ? prev : next;
  if (Array.isArray(prev) && Array.isArray(next)) {
    let same = prev.length === next.length;
    const out = next.map((item, i) => {
      const shared = i < prev.length ? shareUnchanged(prev[i], item) : item;
      if (shared !== prev[i]) same = false;
      return shared;
    });
    return (same ? prev : out) as T;
  }
  if (isPlainObject(prev) && isPlainObject(next)) {
    const keys = Object.keys(next);
    let same = keys.length === Object.keys(prev).length;
    const out: Record<string, unknown> = {};
    for (const k of keys) {
      const shared = Object.prototype.hasOwnProperty.call(prev, k) ? shareUnchanged(prev[k], next[k]) : next[k];
      if (shared !== prev[k] || !Object.prototype.hasOwnProperty.call(prev, k)) same = false;
      out[k] = shared;
    }
    return (same ? prev : out) as T;
  }
  return next;
}

/** A state updater that keeps the previous value's unchanged parts (for `setState(keep(next))`). */
export const keep =
  <T>(next: T) =>
  (prev: T): T =>
    shareUnchanged(prev, next);
