import { afterAll, beforeAll, describe, expect, test, vi } from "vitest";
import type { ScanResult } from "../../bridge/commands";
import type { WorkerMessage } from "./scanRows";

const result: ScanResult = {
  total_files: 3,
  total_size_bytes: 3000,
  total_size_gb: 3000 / 2 ** 30,
  co2_grams: 1,
  co2_kg: 0.001,
  categories: [
    {
      name: "Downloads",
      file_count: 3,
      size_bytes: 3000,
      size_gb: 3000 / 2 ** 30,
      files: ["b", "a", "c"].map((n, i) => ({
        path: `/home/u/Downloads/${n}.txt`,
        name: `${n}.txt`,
        size: 1000,
        modified: "2026-12-01",
        last_modified: 1_764_547_200 + i,
        classification_tags: [],
      })),
    },
  ],
};

type Answer = { id: number; ok: boolean; value?: unknown; error?: string };
const answers = new Map<number, (a: Answer) => void>();
const fakeSelf: { onmessage: ((e: { data: WorkerMessage }) => void) | null; postMessage: (a: Answer) => void } = {
  onmessage: null,
  postMessage: (a) => answers.get(a.id)?.(a),
};
const send = (data: WorkerMessage) => fakeSelf.onmessage?.({ data });
const answerTo = (id: number) => new Promise<Answer>((resolve) => answers.set(id, resolve));

beforeAll(async () => {
  vi.stubGlobal("self", fakeSelf);
  await import("./scanWorker");
});
afterAll(() => vi.unstubAllGlobals());

/** `text` packed as raw deflate, as the shell serves a large reply. */
async function packed(text: string): Promise<Uint8Array<ArrayBuffer>> {
  return new Uint8Array(await new Response(new Blob([text]).stream().pipeThrough(new CompressionStream("deflate-raw"))).arrayBuffer());
}

/** A fetch whose reply's body the test feeds piece by piece. */
function heldFetch() {
  let feed!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (feed = c) });
  const asked: string[] = [];
  vi.stubGlobal("fetch", async (address: string) => {
    asked.push(address);
    return new Response(body, { status: 200 });
  });
  return { feed, asked };
}

describe("the rows' worker", () => {
  test("fetches a reply and reads it as it arrives, and answers what was asked meanwhile after it, in order", async () => {
    const text = await packed(JSON.stringify(result));
    const { feed, asked } = heldFetch();
    const loaded = answerTo(1);
    const opened = answerTo(2);
    const page = answerTo(3);
    send({ id: 1, request: { op: "load", source: { fetch: "http://127.0.0.1:1/__velmo/reply/abc" }, kgPerKwh: 0.4 } });
    feed.enqueue(text.slice(0, 10));
    // Asked before the reply is complete: answered once it is loaded.
    send({ id: 2, request: { op: "open", id: "downloads", now: Date.UTC(2026, 11, 17) } });
    send({ id: 3, request: { op: "page", query: { search: "", size: "all", age: "all", sortKey: "name", sortDir: "asc" }, page: 1 } });
    feed.enqueue(text.slice(10, 200));
    feed.enqueue(text.slice(200));
    feed.close();
    const l = await loaded;
    expect(asked).toEqual(["http://127.0.0.1:1/__velmo/reply/abc"]);
    expect(l.ok).toBe(true);
    expect((l.value as { cards: { id: string; items: number }[] }).cards.map((c) => [c.id, c.items])).toEqual([["downloads", 3]]);
    expect(await opened).toMatchObject({ ok: true, value: { total: 3 } });
    const p = await page;
    expect((p.value as { rows: { name: string }[] }).rows.map((r) => r.name)).toEqual(["a.txt", "b.txt", "c.txt"]);
  });

  test("a transfer cut short fails the load and leaves no scan", async () => {
    const { feed } = heldFetch();
    const failed = answerTo(4);
    const after = answerTo(5);
    send({ id: 4, request: { op: "load", source: { fetch: "http://127.0.0.1:1/__velmo/reply/abd" }, kgPerKwh: 0.4 } });
    feed.enqueue((await packed(JSON.stringify(result))).slice(0, 60));
    feed.error(new TypeError("Load failed"));
    send({ id: 5, request: { op: "close" } });
    expect(await failed).toEqual({ id: 4, ok: false, error: "the reply could not be read: Load failed" });
    expect(await after).toEqual({ id: 5, ok: false, error: "no scan is loaded" });
  });
});
