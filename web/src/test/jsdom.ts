// What jsdom lacks that components use, for the tests that render them.

/** A ResizeObserver that never reports: jsdom has no layout to observe. */
export function stubResizeObserver(): void {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
