// Hover bubbles: `HoverTip` shows a text in a dark bubble beside any trigger while the pointer rests on
// it; `InfoTip` is the small help icon with such a bubble. The bubble is drawn at the end of the
// document, fixed against the viewport, so no card (a blurred glass card makes its own containing
// block) can clip it or move it, and it stays inside the window.

import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Info } from "lucide-react";
import { placeFloating, type Side } from "./floating";

/** `children` with a bubble holding `text` above it (below when there is no room) while hovered; `width` is the bubble's most. */
export function HoverTip({
  text,
  children,
  width = 280,
  side = "above",
  className = "",
}: {
  text: ReactNode;
  children: ReactNode;
  width?: number;
  side?: Side;
  className?: string;
}) {
  const anchor = useRef<HTMLSpanElement>(null);
  const bubble = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    if (!open || !anchor.current || !bubble.current) return;
    const a = anchor.current.getBoundingClientRect();
    const b = bubble.current.getBoundingClientRect();
    const p = placeFloating(a, b, { width: window.innerWidth, height: window.innerHeight }, side, "start", 6);
    setPos({ left: p.left, top: p.top });
  }, [open, side]);

  return (
    <span
      ref={anchor}
      className={className}
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => {
        setOpen(false);
        setPos(null);
      }}
    >
      {children}
      {open &&
        createPortal(
          <div
            ref={bubble}
            role="tooltip"
            className="pointer-events-none fixed z-[1000] rounded-chip bg-dialog p-2 text-[12px] font-normal whitespace-normal text-white shadow-[0_8px_24px_rgba(0,0,0,0.4)]"
            style={{ maxWidth: width, width: "max-content", left: pos?.left ?? 0, top: pos?.top ?? 0, visibility: pos ? "visible" : "hidden" }}
          >
            {text}
          </div>,
          document.body,
        )}
    </span>
  );
}

/** A small help icon (`size` px, 14 unless told) whose text shows in a bubble while hovered. */
export function InfoTip({ text, size = 14, label = "More information" }: { text: ReactNode; size?: number; label?: string }) {
  return (
    <HoverTip text={text} className="inline-flex cursor-help align-middle text-white/85">
      <Info size={size} aria-label={label} role="img" />
    </HoverTip>
  );
}
