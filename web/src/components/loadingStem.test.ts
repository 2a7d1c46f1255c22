import { describe, expect, test } from "vitest";
import { loadingStem } from "./LoadingScreen";

describe("loading message stem", () => {
  test.each([
    ["Loading apps...", "Loading apps"],
    ["Reading battery…", "Reading battery"],
    ["Scanning . . . ", "Scanning"],
    ["Ready", "Ready"],
    ["...", ""],
  ])("%j gives %j", (message, stem) => expect(loadingStem(message)).toBe(stem));
});
