// The red banner a view shows above its content while a load or an action has failed.

import { AlertTriangle, X } from "lucide-react";

/** A red banner with an alert icon and `message`; with `onDismiss`, a close button. */
export function ErrorBanner({ message, onDismiss }: { message: string; onDismiss?: () => void }) {
  return (
    <div role="alert" className="mb-5 flex items-center gap-2.5 rounded-panel border border-danger/40 bg-danger/15 px-4 py-3 text-[14px] text-[#fedcdc]">
      <AlertTriangle size={18} className="shrink-0 text-danger" aria-hidden />
      <span className="min-w-0 flex-1 break-words">{message}</span>
      {onDismiss && (
        <button type="button" aria-label="Dismiss" onClick={onDismiss} className="cursor-pointer border-none bg-transparent p-0 text-[#fedcdc]">
          <X size={16} />
        </button>
      )}
    </div>
  );
}
