// @vitest-environment jsdom
import { afterEach, describe, expect, test } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { useSharedState } from "./useSharedState";

afterEach(cleanup);

type Reading = { watts: number; rows: { name: string; mb: number }[] };
const FIRST: Reading = { watts: 12, rows: [{ name: "a", mb: 1 }, { name: "b", mb: 2 }] };

/** Mounts a component holding FIRST; answers its setter, its render count and the values it rendered. */
function mounted() {
  const seen: Reading[] = [];
  let set: (next: Reading) => void = () => undefined;
  function Holder() {
    const [value, setValue] = useSharedState<Reading>(FIRST);
    set = setValue;
    seen.push(value);
    return null;
  }
  render(<Holder />);
  return { seen, set: (next: Reading) => act(() => set(next)) };
}

describe("useSharedState", () => {
  test("a value equal in content to the current one renders nothing, however often it comes", () => {
    const { seen, set } = mounted();
    set({ watts: 12, rows: [{ name: "a", mb: 1 }, { name: "b", mb: 2 }] });
    set(structuredClone(FIRST));
    expect(seen).toHaveLength(1);
  });

  test("a changed value renders once, keeping the identity of its unchanged parts", () => {
    const { seen, set } = mounted();
    set({ watts: 12, rows: [{ name: "a", mb: 1 }, { name: "b", mb: 5 }] });
    expect(seen).toHaveLength(2);
    expect(seen[1].rows[0]).toBe(FIRST.rows[0]);
    expect(seen[1].rows[1]).toEqual({ name: "b", mb: 5 });
    // Back to the first values: a new render with equal content, then nothing more for a repeat.
    set(structuredClone(FIRST));
    set(structuredClone(FIRST));
    expect(seen).toHaveLength(3);
    expect(seen[2]).toEqual(FIRST);
    expect(seen[2].rows[0]).toBe(FIRST.rows[0]);
  });
});
