import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, test } from "vitest";
import { BADGE_TONES } from "./Badge";

// The kit's colours as the theme defines them, so a change of palette is checked where it is made.
const css = readFileSync(resolve(__dirname, "../index.css"), "utf8");
const theme = new Map([...css.matchAll(/--color-([a-z0-9-]+):\s*(#[0-9a-f]{6});/gi)].map((m) => [m[1], m[2].toLowerCase()]));
theme.set("white", "#ffffff");

const channels = (hex: string) => [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
const luminance = (hex: string) => {
  const [r, g, b] = channels(hex).map((c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a: string, b: string) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
// A see-through colour laid over the page's navy.
const over = (hex: string, alpha: number, under: string) => {
  const top = channels(hex);
  const low = channels(under);
  return `#${top.map((c, i) => Math.round(c * alpha + low[i] * (1 - alpha)).toString(16).padStart(2, "0")).join("")}`;
};
// "bg-white/12" -> the colour it paints over navy.
const resolveClass = (cls: string, prefix: "bg-" | "text-") => {
  const [name, alpha] = cls.slice(prefix.length).split("/");
  const hex = theme.get(name);
  if (!hex) throw new Error(`no theme colour for ${cls}`);
  return alpha ? over(hex, Number(alpha) / 100, theme.get("navy") as string) : hex;
};

describe("contrast ratios", () => {
  test.each([
    ["#ffffff", "#000000", 21],
    ["#ffffff", "#ffffff", 1],
    ["#ffffff", "#f59e0b", 2.15],
    ["#ffffff", "#767676", 4.54],
  ])("%s on %s is %d:1", (a, b, ratio) => expect(contrast(a, b)).toBeCloseTo(ratio, 2));
});

describe("badge tones reach 4.5:1 (their text is 11-12 px)", () => {
  test.each(Object.entries(BADGE_TONES))("%s: %s", (_tone, classes) => {
    const words = classes.split(" ");
    const fill = resolveClass(words.find((w) => w.startsWith("bg-")) as string, "bg-");
    const text = resolveClass(words.find((w) => w.startsWith("text-")) as string, "text-");
    expect(contrast(text, fill)).toBeGreaterThanOrEqual(4.5);
  });

  // Hue, saturation and lightness, each 0..1, and back.
  const toHsl = (hex: string) => {
    const [r, g, b] = channels(hex).map((c) => c / 255);
    const max = Math.max(r, g, b);
    const min = Math.min(r, g, b);
    const d = max - min;
    const l = (max + min) / 2;
    const s = d === 0 ? 0 : d / (1 - Math.abs(2 * l - 1));
    const h = d === 0 ? 0 : max === r ? ((g - b) / d + 6) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
    return [h / 6, s, l];
  };
  const fromHsl = ([h, s, l]: number[]) => {
    const k = (n: number) => (n + h * 12) % 12;
    const a = s * Math.min(l, 1 - l);
    const f = (n: number) => l - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1));
    return `#${[f(0), f(8), f(4)].map((v) => Math.round(v * 255).toString(16).padStart(2, "0")).join("")}`;
  };

  test.each([
    ["warning-deep", "warning"],
    ["danger-deep", "danger"],
  ])("%s is the nearest shade of %s that reaches 4.5:1 under white", (deep, base) => {
    const [h, s, l] = toHsl(theme.get(base) as string);
    const [dh, ds, dl] = toHsl(theme.get(deep) as string);
    expect([Math.abs(dh - h), Math.abs(ds - s)].every((x) => x < 0.01)).toBe(true);
    expect(contrast("#ffffff", theme.get(deep) as string)).toBeGreaterThanOrEqual(4.5);
    // A shade a hair lighter, still darker than the original, falls short.
    expect(dl).toBeLessThan(l);
    expect(contrast("#ffffff", fromHsl([h, s, dl + 0.005]))).toBeLessThan(4.5);
  });
});
