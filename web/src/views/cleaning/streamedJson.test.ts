import { describe, expect, test } from "vitest";
import { StreamedJson, parseStreamedJson } from "./streamedJson";

/** The text cut into pieces of `size` characters, or at `at` into two. */
function pieces(text: string, size: number): string[] {
  const out: string[] = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

function parse(parts: string[], depth: number, atOnceFrom?: number): unknown {
  const p = new StreamedJson(depth, atOnceFrom);
  for (const part of parts) p.push(part);
  return p.end();
}

/** Every way the tests cut a text: whole, at each position into two, and in pieces of 1 to 5. */
function cuts(text: string): string[][] {
  const out = [[text]];
  for (let at = 1; at < text.length; at++) out.push([text.slice(0, at), text.slice(at)]);
  for (let size = 1; size <= 5; size++) out.push(pieces(text, size));
  return out;
}

const scanLike = JSON.stringify({
  total_files: 3,
  total_size_gb: 1.5e-7,
  categories: [
    {
      name: "Documents",
      file_count: 2,
      files: [
        { path: '/h/a "quoted" \\ back,slash]}', name: "caf\u00e9 \u202e", size: 12, last_modified: null, classification_tags: ["old", "large"] },
        { path: "/h/{b}", name: "b", size: 0, last_modified: 1700000000, classification_tags: [] },
      ],
    },
    { name: "Empty", file_count: 0, files: [] },
  ],
});

const valid: Array<[string, string]> = [
  ["a scan's shape", scanLike],
  ["the same with space everywhere", JSON.stringify(JSON.parse(scanLike), null, 2)],
  ["a number alone", " -12.5e3 "],
  ["a string alone", '"a\\"b\\\\"'],
  ["literals", "[true,false,null]"],
  ["empty containers", '{"a":[],"b":{},"c":[[],{}],"d":[[[[]]]]}'],
  ["deep nesting", '[[[[[[{"x":[[[1]]],"y":{"z":{"w":[{"v":"]"}]}}}]]]]]]'],
  ["backslashes before a quote", '["\\\\","\\\\\\"",{"k\\\\":"\\\\\\\\"}]'],
  ["escapes and surrogates", '["\\u00e9\\ud83d\\ude00\\n\\t\\/", "😀"]'],
  ["duplicate keys, the last wins where the first stood", '{"a":1,"b":2,"a":3}'],
  ["a key named __proto__", '{"__proto__":{"x":1},"y":[{"__proto__":2}]}'],
  ["numbers at piece ends", "[1,23,456,7.5e-10,0,-0]"],
  // Text that looks like the end of a member where none ends: in strings, in nested lists, and
  // across the end of one list into the next.
  [
    "member ends that are not",
    JSON.stringify({
      c: [
        { files: [{ p: "a},{b" }, { p: '"},{"', q: [{ x: 1 }, { y: [{ z: "},{" }] }] }, { p: "\\},{" }, {}] },
        { files: [{ p: "x" }, { p: "y" }] },
        { files: [[{ a: 1 }, { b: 2 }], "},{", 3] },
      ],
    }),
  ],
  ["objects in a list of objects", '{"a":[{"b":[[{"c":1},{"d":2}],{"e":{"f":{}}}]},{"g":[{}]}]}'],
];

describe("StreamedJson", () => {
  test.each(valid)("%s: the value JSON.parse gives, however the text is cut and batched", (_, text) => {
    const expected = JSON.parse(text) as unknown;
    for (const [depth, atOnceFrom] of [[1, 0], [2, 4096], [3, 0], [4, 0], [4, 4096], [5, 1], [9, 0]]) {
      for (const parts of cuts(text)) {
        const got = parse(parts, depth, atOnceFrom);
        expect(got).toEqual(expected);
        // The same keys in the same order, own properties included.
        expect(JSON.stringify(got)).toBe(JSON.stringify(expected));
      }
    }
    expect(Object.getPrototypeOf(parse([text], 1) ?? {})).toBe(Object.getPrototypeOf(expected ?? {}));
  });

  const invalid: Array<[string, string]> = [
    ["a trailing comma in a list", "[1,2,]"],
    ["a leading comma", "[,1]"],
    ["two commas", '{"a":[1,,2]}'],
    ["a trailing comma in an object", '{"a":1,}'],
    ["a missing comma", "[1 2]"],
    ["a key without a value", '{"a"}'],
    ["a bare word", "[nope]"],
    ["a mismatched bracket", '{"a":[1}'],
    ["an unclosed list", '{"a":[1,2'],
    ["an unclosed string", '["abc'],
    ["text after the value", '{"a":1} x'],
    ["two values", "1 2"],
    ["nothing", "  "],
  ];
  test.each(invalid)("%s is refused, however the text is cut and batched", (_, text) => {
    for (const [depth, atOnceFrom] of [[1, 0], [2, 0], [3, 4096], [4, 0], [4, 4096]]) {
      for (const parts of cuts(text)) expect(() => parse(parts, depth, atOnceFrom), `${depth} ${JSON.stringify(parts)}`).toThrow(SyntaxError);
    }
  });

  test("a list of many members is parsed as its pieces arrive, not at the end", () => {
    const members = Array.from({ length: 2000 }, (_, i) => ({ path: `/f/${i}`, size: i }));
    const text = JSON.stringify({ categories: [{ name: "x", files: members }] });
    const p = new StreamedJson(4);
    let seenBeforeEnd = 0;
    for (const part of pieces(text, 997)) {
      p.push(part);
      // The parser's own list, filled in place.
      const files = (p as unknown as { stack: Array<{ value: unknown[] }> }).stack[3]?.value;
      if (files) seenBeforeEnd = files.length;
    }
    expect(seenBeforeEnd).toBeGreaterThan(1900);
    expect(p.end()).toEqual(JSON.parse(text));
  });
});

describe("parseStreamedJson", () => {
  test("decodes UTF-8 split anywhere between the pieces", async () => {
    const bytes = new TextEncoder().encode(scanLike);
    for (const size of [1, 2, 3, 7, 64]) {
      const stream = new ReadableStream<Uint8Array<ArrayBuffer>>({
        start(c) {
          for (let i = 0; i < bytes.length; i += size) c.enqueue(bytes.slice(i, i + size));
          c.close();
        },
      });
      expect(await parseStreamedJson(stream, 4)).toEqual(JSON.parse(scanLike));
    }
  });

  test("a stream that breaks off rejects", async () => {
    const stream = new ReadableStream<Uint8Array<ArrayBuffer>>({
      start(c) {
        c.enqueue(new TextEncoder().encode('{"a":[1,2'));
        c.error(new Error("connection reset"));
      },
    });
    await expect(parseStreamedJson(stream, 4)).rejects.toThrow("connection reset");
  });
});
