// The events the backend pushes to the pages: each name with the type of its payload. Pages listen
// through `listenTo` (or the `useBackendEvent` hook), never with a name or payload type of their own.

import type { AgentPopupPayload, AgentScanResult, ScanProgress } from "./commands";
import { listen, type EventTarget, type ShellEvent } from "./shell";

export const SCAN_PROGRESS_EVENT = "scan-progress";
export const POPUP_PAYLOAD_EVENT = "popup-payload";
export const FOCUS_AGENT_EVENT = "velmo:focusAgent";
export const AGENT_RUN_COMPLETE_EVENT = "velmo:agentRunComplete";

/** Every backend event and its payload. */
export interface BackendEvents {
  /** Progress of a file scan, to every window. */
  [SCAN_PROGRESS_EVENT]: ScanProgress;
  /** What the popup card shows next, to the popup window only. */
  [POPUP_PAYLOAD_EVENT]: AgentPopupPayload;
  /** Show the Agent view, to the main window only; no payload. */
  [FOCUS_AGENT_EVENT]: null;
  /** A scheduled agent scan was recorded, to every window. */
  [AGENT_RUN_COMPLETE_EVENT]: AgentScanResult;
}

export type BackendEventName = keyof BackendEvents;

/** The names above, for tests that compare them with what the backend emits. */
export const BACKEND_EVENT_NAMES: readonly BackendEventName[] = [
  SCAN_PROGRESS_EVENT,
  POPUP_PAYLOAD_EVENT,
  FOCUS_AGENT_EVENT,
  AGENT_RUN_COMPLETE_EVENT,
];

/** Registers a handler for a backend event; resolves to the function that removes it. */
export function listenTo<K extends BackendEventName>(
  name: K,
  handler: (payload: BackendEvents[K], event: ShellEvent<BackendEvents[K]>) => void,
  target?: EventTarget,
): Promise<() => void> {
  return listen<BackendEvents[K]>(name, (e) => handler(e.payload, e), target);
}
