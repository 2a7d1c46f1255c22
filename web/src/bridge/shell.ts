// The page's half of the window shell. The shell injects `window.__VELMO_INTERNALS__` before any
// page script runs; everything the pages ask of the shell goes through these few functions.

export type EventTarget = { kind: "Any" } | { kind: "Window"; label: string };

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

interface Internals {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Like invoke, but a large reply is left waiting at its address for the caller to fetch. */
  invokeDeferred?(cmd: string, args?: Record<string, unknown>): Promise<{ fetch: string } | { value: unknown }>;
  transformCallback(cb: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  metadata: { currentWindow: { label: string } };
}

declare global {
  interface Window {
    __VELMO_INTERNALS__?: Internals;
  }
}

function internals(): Internals {
  const i = window.__VELMO_INTERNALS__;
  if (!i) throw new Error("Velmo shell is not available");
  return i;
}

/** Calls a backend command or a built-in service ("plugin:window|minimize"). Rejects with the error text. */
export function rawInvoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return internals().invoke(cmd, args) as Promise<T>;
}

/**
 * Calls a command whose reply may be large, without taking the reply in: resolves with `{ fetch }`,
 * the one-time address of a large reply (the caller fetches and parses it, in a worker for
 * instance), or with `{ value }`, a reply small enough to have come with the answer.
 */
export async function rawInvokeDeferred<T>(
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<{ fetch: string } | { value: T }> {
  const i = internals();
  if (i.invokeDeferred) return (await i.invokeDeferred(cmd, args)) as { fetch: string } | { value: T };
  return { value: (await i.invoke(cmd, args)) as T };
}

export function currentWindowLabel(): string {
  return internals().metadata.currentWindow.label;
}

/** Registers a handler for a backend event; resolves to the function that removes it. */
export async function listen<T>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
  target: EventTarget = { kind: "Any" },
): Promise<() => void> {
  const i = internals();
  const cb = i.transformCallback((data) => handler(data as ShellEvent<T>));
  const eventId = await i.invoke("plugin:event|listen", { event, target, handler: cb }) as number;
  return () => {
    i.unregisterCallback(cb);
    void i.invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

/** Like listen, but the handler runs at most once. */
export async function once<T>(event: string, handler: (e: ShellEvent<T>) => void, target?: EventTarget) {
  let unlisten: (() => void) | undefined;
  let fired = false;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(e);
  }, target);
  return unlisten;
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return rawInvoke("plugin:event|emit", { event, payload: payload ?? null });
}

export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return rawInvoke("plugin:event|emit_to", { target: label, event, payload: payload ?? null });
}

/** The page's own window. Sizes are logical pixels. */
export const currentWindow = {
  label: () => currentWindowLabel(),
  minimize: () => rawInvoke<void>("plugin:window|minimize", { label: currentWindowLabel() }),
  maximize: () => rawInvoke<void>("plugin:window|maximize", { label: currentWindowLabel() }),
  unmaximize: () => rawInvoke<void>("plugin:window|unmaximize", { label: currentWindowLabel() }),
  isMaximized: () => rawInvoke<boolean>("plugin:window|is_maximized", { label: currentWindowLabel() }),
  close: () => rawInvoke<void>("plugin:window|close", { label: currentWindowLabel() }),
  setSize: (width: number, height: number) =>
    rawInvoke<void>("plugin:window|set_size", { label: currentWindowLabel(), value: { width, height } }),
  setMinSize: (size: { width: number; height: number } | null) =>
    rawInvoke<void>("plugin:window|set_min_size", { label: currentWindowLabel(), value: size }),
  center: () => rawInvoke<void>("plugin:window|center", { label: currentWindowLabel() }),
};

/** Shows an address in the desktop's default application (web pages in the browser). */
export function openExternal(url: string): Promise<void> {
  return rawInvoke("plugin:shell|open", { path: url });
}
