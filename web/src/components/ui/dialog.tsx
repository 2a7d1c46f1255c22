// Modal dialog on the page's dark panel look; overlay darkens and blurs the page behind it.

import { Dialog as DialogPrimitive } from "radix-ui";
import type { ReactNode } from "react";

export const Dialog = DialogPrimitive.Root;
export const DialogTitle = DialogPrimitive.Title;
export const DialogDescription = DialogPrimitive.Description;
export const DialogClose = DialogPrimitive.Close;

/** The dialog's panel, `width` px wide (420 unless told, at most 90 % of the window), centred over a dimmed page. */
export function DialogContent({ children, width = 420 }: { children: ReactNode; width?: number }) {
  return (
    <DialogPrimitive.Portal>
      <DialogPrimitive.Overlay className="fixed inset-0 z-[900] bg-black/55 backdrop-blur-[4px]" />
      <DialogPrimitive.Content
        className="fixed top-1/2 left-1/2 z-[901] max-w-[90vw] -translate-x-1/2 -translate-y-1/2 rounded-card bg-dialog p-6 text-white shadow-[0_16px_48px_rgba(0,0,0,0.5)]"
        style={{ width }}
      >
        {children}
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
}
