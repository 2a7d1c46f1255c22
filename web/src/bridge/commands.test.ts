import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, test, vi, beforeEach } from "vitest";
import { COMMAND_ARG_KEYS, JSON_TEXT_COMMANDS, invoke } from "./commands";

// The backend's dispatcher table, read as text: one `{"name", {{"key", P::Type}, ...}, mode}` per line.
function parseCommandTable(): Map<string, string[]> {
  const text = readFileSync(resolve(__dirname, "../../../src/app/command_table.cpp"), "utf8");
  const table = new Map<string, string[]>();
  const line = /^\s*\{"([a-z_]+)",\s*\{(.*)\},\s*(now|task)\},\s*$/;
  for (const raw of text.split("\n")) {
    const m = line.exec(raw);
    if (!m) continue;
    const keys = [...m[2].matchAll(/\{"([A-Za-z_0-9]+)",\s*P::/g)].map((k) => k[1]);
    table.set(m[1], keys);
  }
  return table;
}

describe("command contract against the dispatcher table", () => {
  const table = parseCommandTable();

  test("the table parses to the 62 commands", () => {
    expect(table.size).toBe(62);
  });

  test("both sides name the same commands", () => {
    expect(Object.keys(COMMAND_ARG_KEYS).sort()).toEqual([...table.keys()].sort());
  });

  test.each(Object.entries(COMMAND_ARG_KEYS))("%s takes the same argument keys in the same order", (name, keys) => {
    expect([...keys]).toEqual(table.get(name));
  });

  test("every command answering a JSON text is a known command", () => {
    for (const name of JSON_TEXT_COMMANDS) expect(table.has(name)).toBe(true);
  });
});

describe("invoke", () => {
  const calls: [string, unknown][] = [];
  let reply: unknown;
  beforeEach(() => {
    calls.length = 0;
    vi.stubGlobal("window", {
      __VELMO_INTERNALS__: {
        invoke: async (cmd: string, args: unknown) => {
          calls.push([cmd, args]);
          return reply;
        },
        transformCallback: () => 0,
        unregisterCallback: () => undefined,
        metadata: { currentWindow: { label: "main" } },
      },
    });
  });

  test.each([
    ["a plain reply passes unchanged", "is_autostart", true, true],
    ["a JSON text reply is parsed", "get_live_processes", '[{"pid":1}]', [{ pid: 1 }]],
    ["a plain text reply is not parsed", "get_active_power_mode", "unknown", "unknown"],
  ] as const)("%s", async (_label, name, given, expected) => {
    reply = given;
    await expect(invoke(name as "is_autostart")).resolves.toEqual(expected);
    expect(calls).toEqual([[name, {}]]);
  });

  test("a JSON text reply that does not parse rejects", async () => {
    reply = "not json";
    await expect(invoke("get_startup_programs")).rejects.toThrow();
  });

  test("arguments go through under their keys", async () => {
    reply = null;
    await invoke("run_agent_scan", { gridIntensityGCo2PerKwh: 76.2 });
    expect(calls).toEqual([["run_agent_scan", { gridIntensityGCo2PerKwh: 76.2 }]]);
  });
});
