// @vitest-environment jsdom
import { beforeEach, describe, expect, test } from "vitest";
import { playSavedChime } from "./chime";

// A stand-in for the web view's audio: records each tone's frequency, start, stop and volume curve.
const tones: { frequency: number; start: number; stop: number; ramps: [string, number, number][] }[] = [];
class FakeAudioContext {
  currentTime = 10;
  destination = {};
  createOscillator() {
    const tone = { frequency: 0, start: 0, stop: 0, ramps: [] as [string, number, number][] };
    tones.push(tone);
    return {
      type: "",
      frequency: {
        set value(v: number) {
          tone.frequency = v;
        },
      },
      connect: (g: { ramps: [string, number, number][] }) => {
        tone.ramps = g.ramps;
        return g;
      },
      start: (t: number) => (tone.start = t),
      stop: (t: number) => (tone.stop = t),
      _tone: tone,
    };
  }
  createGain() {
    const ramps: [string, number, number][] = [];
    const gain = {
      ramps,
      gain: {
        setValueAtTime: (v: number, t: number) => ramps.push(["set", v, t]),
        linearRampToValueAtTime: (v: number, t: number) => ramps.push(["linear", v, t]),
        exponentialRampToValueAtTime: (v: number, t: number) => ramps.push(["exp", v, t]),
      },
      connect: () => undefined,
    };
    return gain;
  }
}

beforeEach(() => {
  tones.length = 0;
  localStorage.clear();
  (window as unknown as { AudioContext: unknown }).AudioContext = FakeAudioContext;
});

describe("the carbon-saved chime", () => {
  test.each([
    [99, [523, 659, 784]],
    [100, [523, 659, 784, 1047]],
  ])("%d g plays %j, 0.12 s apart, each stopping after 0.3 s", async (grams, frequencies) => {
    playSavedChime(grams);
    await Promise.resolve();
    expect(tones.map((t) => t.frequency)).toEqual(frequencies);
    tones.forEach((t, i) => {
      expect(t.start).toBeCloseTo(10 + 0.12 * i, 9);
      expect(t.stop).toBeCloseTo(t.start + 0.3, 9);
      expect(t.ramps).toEqual([
        ["set", 0, t.start],
        ["linear", 0.15, t.start + 0.01],
        ["exp", 0.001, t.start + 0.25],
      ]);
    });
  });

  test.each([
    ["false", 0],
    ["true", 3],
    ["anything", 3],
  ])("sound effects %j: %d tones", async (setting, count) => {
    localStorage.setItem("velmo:soundEffects", setting);
    playSavedChime(42);
    await Promise.resolve();
    expect(tones).toHaveLength(count);
  });
});
