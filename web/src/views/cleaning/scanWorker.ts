// The worker that holds a scan's rows for the Cleaning view: it fetches and parses the scan's reply
// and answers the view's requests (cards, pages, sorts, searches, selections) one at a time, in the
// order they came.

import { RowsServer, type WorkerMessage } from "./scanRows";

const server = new RowsServer();
let queue: Promise<unknown> = Promise.resolve();

self.onmessage = (e: MessageEvent<WorkerMessage>) => {
  const { id, request } = e.data;
  queue = queue.then(() =>
    server.answer(request).then(
      (value) => self.postMessage({ id, ok: true, value }),
      (error: unknown) => self.postMessage({ id, ok: false, error: error instanceof Error ? error.message : String(error) }),
    ),
  );
};
