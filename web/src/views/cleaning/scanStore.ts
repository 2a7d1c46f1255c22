// The page's side of where a scan's rows live: a worker of their own, so that fetching and parsing a
// full scan's reply and sorting or searching its rows never holds up the page. Where no worker can
// be made the same answers come from the page itself.

import { rawInvokeDeferred } from "../../bridge/shell";
import type { ScanResult } from "../../bridge/commands";
import type { AgeBucket, CleanupFiles, Selection, TableQuery } from "./model";
import {
  RowsServer,
  type BulkFiles,
  type ListFigures,
  type Loaded,
  type PageAnswer,
  type RowsRequest,
  type WorkerMessage,
} from "./scanRows";

type Pending = { ok: (v: unknown) => void; fail: (e: unknown) => void };

export class ScanStore {
  private worker: Worker | null = null;
  private local: RowsServer | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();

  constructor() {
    if (typeof Worker === "undefined") {
      this.local = new RowsServer();
      return;
    }
    this.worker = new Worker(new URL("./scanWorker.ts", import.meta.url), { type: "module" });
    this.worker.onmessage = (e: MessageEvent<{ id: number; ok: boolean; value?: unknown; error?: string }>) => {
      const p = this.pending.get(e.data.id);
      if (!p) return;
      this.pending.delete(e.data.id);
      if (e.data.ok) p.ok(e.data.value);
      else p.fail(e.data.error);
    };
    this.worker.onerror = (e) => {
      // A worker that cannot start or has failed answers nothing more: what waits on it fails.
      e.preventDefault();
      const failed = [...this.pending.values()];
      this.pending.clear();
      for (const p of failed) p.fail(e.message || "the rows' worker failed");
    };
  }

  private ask<T>(request: RowsRequest): Promise<T> {
    if (this.local) return this.local.answer(request) as Promise<T>;
    const worker = this.worker;
    if (!worker) return Promise.reject("the rows are gone");
    const id = this.nextId++;
    return new Promise<T>((ok, fail) => {
      this.pending.set(id, { ok: ok as (v: unknown) => void, fail });
      worker.postMessage({ id, request } satisfies WorkerMessage);
    });
  }

  /**
   * Runs a scan command and keeps its reply where the rows live; answers the cards and the summary.
   * A large reply is fetched and parsed by the worker itself, so the page's thread never holds it.
   */
  async scan(command: "scan_files" | "quick_scan_files", args: Record<string, unknown>, kgPerKwh: number): Promise<Loaded> {
    const reply = await rawInvokeDeferred<ScanResult>(command, args);
    return this.ask<Loaded>({ op: "load", source: "fetch" in reply ? { fetch: reply.fetch } : { value: reply.value }, kgPerKwh });
  }

  open(id: string): Promise<ListFigures> {
    return this.ask({ op: "open", id, now: Date.now() });
  }

  close(): Promise<null> {
    return this.ask({ op: "close" });
  }

  page(query: TableQuery, page: number): Promise<PageAnswer> {
    return this.ask({ op: "page", query, page });
  }

  pathsOfAge(age: AgeBucket): Promise<string[]> {
    return this.ask({ op: "pathsOfAge", age });
  }

  selected(selection: Selection): Promise<CleanupFiles> {
    return this.ask({ op: "selected", selection: { mode: selection.mode, paths: [...selection.paths] } });
  }

  bulkRows(ids: string[]): Promise<BulkFiles> {
    return this.ask({ op: "bulkRows", ids });
  }

  remove(paths: string[]): Promise<ListFigures> {
    return this.ask({ op: "remove", paths });
  }

  /** Lets the rows go: the worker ends, and whatever still waits on it fails. */
  dispose(): void {
    this.worker?.terminate();
    this.worker = null;
    this.local = null;
    const left = [...this.pending.values()];
    this.pending.clear();
    for (const p of left) p.fail("the rows are gone");
  }
}
