// The worker that holds a scan's rows for the Cleaning view: it inflates and parses the scan's reply
// and answers the view's requests (cards, pages, sorts, searches, selections) one at a time, in the
// order they came.

import { RowsServer, type RowsRequest, type WorkerMessage } from "./scanRows";

const server = new RowsServer();
let queue: Promise<unknown> = Promise.resolve();
// The compressed replies being read, by the id of their load.
const incoming = new Map<number, ReadableStreamDefaultController<BufferSource>>();

self.onmessage = (e: MessageEvent<WorkerMessage>) => {
  const message = e.data;
  if ("piecesOf" in message) {
    // Pieces are taken at once, whatever request is being answered meanwhile.
    const feed = incoming.get(message.piecesOf);
    if (!feed) return;
    if (message.bytes) feed.enqueue(message.bytes);
    if (message.done || message.error !== undefined) incoming.delete(message.piecesOf);
    if (message.done) feed.close();
    else if (message.error !== undefined) feed.error(message.error);
    return;
  }
  const { id } = message;
  let request = message.request as RowsRequest;
  if (message.request.op === "load" && "pieces" in message.request.source) {
    const compressed = new ReadableStream<BufferSource>({ start: (c) => void incoming.set(id, c) });
    request = { op: "load", source: { compressed }, kgPerKwh: message.request.kgPerKwh };
  }
  queue = queue.then(() =>
    server.answer(request).then(
      (value) => self.postMessage({ id, ok: true, value }),
      (error: unknown) => self.postMessage({ id, ok: false, error: error instanceof Error ? error.message : String(error) }),
    ),
  );
};
