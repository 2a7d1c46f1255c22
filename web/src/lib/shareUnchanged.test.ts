import { describe, expect, it } from "vitest";
import { keep, shareUnchanged } from "./shareUnchanged";

describe("shareUnchanged", () => {
  it.each([
    ["equal numbers", 1, 1],
    ["NaN", Number.NaN, Number.NaN],
    ["equal texts", "a", "a"],
    ["null", null, null],
    ["equal flat objects", { w: 12.5, src: "rapl" }, { w: 12.5, src: "rapl" }],
    ["equal nested objects", { memory: { used_gb: 4, total_gb: 16 }, disks: [{ name: "sda", usage: 50 }] }, { memory: { used_gb: 4, total_gb: 16 }, disks: [{ name: "sda", usage: 50 }] }],
    ["equal arrays of rows", [{ name: "a", mw: 1 }, { name: "b", mw: 2 }], [{ name: "a", mw: 1 }, { name: "b", mw: 2 }]],
    ["equal dates", new Date(5000), new Date(5000)],
    ["empty arrays", [], []],
  ])("%s: the previous value itself", (_, prev, next) => {
    expect(shareUnchanged(prev, next)).toBe(prev);
  });

  it.each([
    ["a changed number", { w: 1 }, { w: 2 }],
    ["a key added", { w: 1 }, { w: 1, x: 2 }],
    ["a key removed", { w: 1, x: 2 }, { w: 1 }],
    ["a key set to undefined where it was missing", { w: 1 } as Record<string, unknown>, { w: 1, x: undefined }],
    ["a longer array", [1, 2], [1, 2, 3]],
    ["a shorter array", [1, 2, 3], [1, 2]],
    ["an array for an object", { 0: 1 } as unknown, [1] as unknown],
    ["another date", new Date(1), new Date(2)],
    ["another type", 1 as unknown, "1" as unknown],
  ])("%s: a new value equal to the next one", (_, prev, next) => {
    const out = shareUnchanged(prev, next);
    expect(out).not.toBe(prev);
    expect(out).toEqual(next);
  });

  it("keeps the identity of each unchanged part of a changed value", () => {
    const prev = { metrics: { cpu: { usage: 10 }, memory: { used_gb: 4 } }, rows: [{ name: "a", mw: 1 }, { name: "b", mw: 2 }, { name: "c", mw: 3 }] };
    const next = { metrics: { cpu: { usage: 11 }, memory: { used_gb: 4 } }, rows: [{ name: "a", mw: 1 }, { name: "b", mw: 5 }, { name: "c", mw: 3 }] };
    const out = shareUnchanged(prev, next);
    expect(out).toEqual(next);
    expect(out).not.toBe(prev);
    expect(out.metrics).not.toBe(prev.metrics);
    expect(out.metrics.cpu).not.toBe(prev.metrics.cpu);
    expect(out.metrics.memory).toBe(prev.metrics.memory);
    expect(out.rows[0]).toBe(prev.rows[0]);
    expect(out.rows[1]).not.toBe(prev.rows[1]);
    expect(out.rows[2]).toBe(prev.rows[2]);
  });

  it("shares rows by position: a row that moved is a new row there", () => {
    const a = { name: "a" };
    const b = { name: "b" };
    const out = shareUnchanged([a, b], [{ name: "b" }, { name: "a" }]);
    expect(out).toEqual([b, a]);
    expect(out[0]).not.toBe(b);
  });

  it("compares objects of classes by identity only", () => {
    class Reading {
      constructor(public w: number) {}
    }
    const prev = new Reading(1);
    expect(shareUnchanged(prev, new Reading(1))).not.toBe(prev);
  });

  it("as a state updater, answers the previous state when the next one holds the same values", () => {
    const prev = { cpuWatts: 12, gpuWatts: 0 };
    expect(keep({ cpuWatts: 12, gpuWatts: 0 })(prev)).toBe(prev);
    expect(keep({ cpuWatts: 13, gpuWatts: 0 })(prev)).toEqual({ cpuWatts: 13, gpuWatts: 0 });
  });
});
