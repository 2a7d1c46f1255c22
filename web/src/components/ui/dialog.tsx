// Modal dialog on the page's dark panel look; overlay darkens and blurs the page behind it.

import { Dialog as DialogPrimitive } from "radix-ui";
import type { ReactNode } from "react";

export const Dialog = DialogPrimitive.Root;
export const DialogTitle = DialogPrimitive.Title;
export const DialogDescription = DialogPrimitive.Description;
export const DialogClose = DialogPrimitive.Close;

export function DialogContent({ children, width = 420 }: { children: ReactNode; width?: number }) {
  return (
    <DialogPrimitive.Portal>
      <DialogPrimitive.Overlay
        style={{ position: "fixed", inset: 0, background: "rgba(0,0,0,0.55)", backdropFilter: "blur(4px)", zIndex: 900 }}
      />
      <DialogPrimitive.Content
        style={{
          position: "fixed",
          left: "50%",
          top: "50%",
          transform: "translate(-50%, -50%)",
          width,
          maxWidth: "90vw",
          background: "#1a1a2e",
          color: "#fff",
          borderRadius: 16,
          padding: 24,
          boxShadow: "0 16px 48px rgba(0,0,0,0.5)",
          zIndex: 901,
        }}
      >
        {children}
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
}
