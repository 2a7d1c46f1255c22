// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { useBackendEvent } from "./useBackendEvent";
import type { ScanProgress } from "../bridge/commands";

/** The shell's event half: callbacks by id, listeners by event name; `listen` answers when released. */
function fakeShell() {
  const callbacks = new Map<number, (data: unknown) => void>();
  const listeners = new Map<number, { event: string; cb: number }>();
  const pending: Array<() => void> = [];
  let nextId = 1;
  const shell = {
    holdListen: false,
    unlistened: [] as number[],
    emit(event: string, payload: unknown) {
      for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.cb)?.({ event, id, payload });
    },
    release() {
      pending.splice(0).forEach((f) => f());
    },
    listenerCount: () => listeners.size,
  };
  window.__VELMO_INTERNALS__ = {
    metadata: { currentWindow: { label: "main" } },
    transformCallback(cb) {
      const id = nextId++;
      callbacks.set(id, cb);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    invoke(cmd, args = {}) {
      if (cmd === "plugin:event|listen") {
        const id = nextId++;
        return new Promise((resolve) => {
          const answer = () => {
            listeners.set(id, { event: args.event as string, cb: args.handler as number });
            resolve(id);
          };
          if (shell.holdListen) pending.push(answer);
          else answer();
        });
      }
      if (cmd === "plugin:event|unlisten") {
        listeners.delete(args.eventId as number);
        shell.unlistened.push(args.eventId as number);
      }
      return Promise.resolve(null);
    },
  };
  return shell;
}

let shell: ReturnType<typeof fakeShell>;
beforeEach(() => {
  shell = fakeShell();
});
afterEach(() => {
  cleanup();
  delete window.__VELMO_INTERNALS__;
});

const progress = (p: number): ScanProgress => ({ progress: p, message: "", files_scanned: 0 });

function Listener({ onProgress, expose }: { onProgress: (p: ScanProgress) => void; expose?: (stop: () => void) => void }) {
  const stop = useBackendEvent("scan-progress", onProgress);
  expose?.(stop);
  return null;
}

const settle = () => act(() => Promise.resolve());

describe("useBackendEvent", () => {
  test("delivers payloads to the latest handler over one subscription", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Listener onProgress={first} />);
    await settle();
    shell.emit("scan-progress", progress(10));
    rerender(<Listener onProgress={second} />);
    await settle();
    shell.emit("scan-progress", progress(20));
    shell.emit("popup-payload", { title: "not this one" });
    expect(first.mock.calls).toEqual([[progress(10)]]);
    expect(second.mock.calls).toEqual([[progress(20)]]);
    expect(shell.listenerCount()).toBe(1);
  });

  test.each([
    ["unmounting", "unmount"],
    ["the returned unsubscribe", "stop"],
  ] as const)("%s removes the listener", async (_name, how) => {
    const handler = vi.fn();
    let stop: () => void = () => undefined;
    const { unmount } = render(<Listener onProgress={handler} expose={(s) => (stop = s)} />);
    await settle();
    if (how === "unmount") unmount();
    else stop();
    await settle();
    shell.emit("scan-progress", progress(50));
    expect(handler).not.toHaveBeenCalled();
    expect(shell.listenerCount()).toBe(0);
    expect(shell.unlistened).toHaveLength(1);
  });

  test("unmounted before the shell confirmed the listener: it is removed as soon as it is", async () => {
    shell.holdListen = true;
    const handler = vi.fn();
    const { unmount } = render(<Listener onProgress={handler} />);
    await settle();
    unmount();
    shell.release();
    await settle();
    shell.emit("scan-progress", progress(70));
    expect(handler).not.toHaveBeenCalled();
    expect(shell.listenerCount()).toBe(0);
  });
});
