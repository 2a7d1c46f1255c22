import { describe, expect, test } from "vitest";
import { placeFloating, VIEWPORT_MARGIN as M } from "./floating";

const VIEW = { width: 800, height: 550 };
const box = (left: number, top: number, width = 200, height = 40) => ({ left, top, width, height });

describe("placeFloating", () => {
  test.each([
    // name, anchor, panel, side asked, align -> left, top, side, room
    ["room below: opens below", box(100, 100), { width: 200, height: 280 }, "below", "start", [100, 144, "below", 398]],
    ["no room below: flips above", box(100, 400), { width: 200, height: 280 }, "below", "start", [100, 116, "above", 388]],
    ["asked above with room", box(100, 400), { width: 260, height: 60 }, "above", "start", [100, 336, "above", 388]],
    ["asked above at the top: flips below", box(100, 20), { width: 260, height: 60 }, "above", "start", [100, 64, "below", 478]],
    ["neither side fits: the larger, cut to its room", box(100, 250), { width: 200, height: 400 }, "below", "start", [100, 294, "below", 248]],
    ["right edge: moved left inside", box(700, 100), { width: 200, height: 100 }, "below", "start", [800 - M - 200, 144, "below", 398]],
    ["centred past the left edge: moved right", box(0, 100, 20, 20), { width: 260, height: 50 }, "below", "center", [M, 124, "below", 418]],
  ] as const)("%s", (_name, anchor, panel, side, align, [left, top, placed, room]) => {
    expect(placeFloating(anchor, panel, VIEW, side, align)).toEqual({ left, top, side: placed, room });
  });

  test("every placement lies inside the viewport at both window sizes", () => {
    for (const view of [{ width: 1050, height: 700 }, VIEW]) {
      for (let top = 0; top < view.height; top += 37) {
        for (let left = 0; left < view.width; left += 53) {
          const panel = { width: 240, height: 280 };
          const p = placeFloating(box(left, top), panel, view, "below");
          const height = Math.min(panel.height, p.room);
          expect(p.left).toBeGreaterThanOrEqual(M);
          expect(p.left + panel.width).toBeLessThanOrEqual(view.width - M);
          expect(p.top).toBeGreaterThanOrEqual(M);
          expect(p.top + height).toBeLessThanOrEqual(view.height - M);
        }
      }
    }
  });
});
