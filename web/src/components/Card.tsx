// The glass card every view sits its content on, and the stat tile built on it.

import type { HTMLAttributes, ReactNode, Ref } from "react";

const PADDING = { sm: "p-3", md: "p-4", lg: "p-5", xl: "p-8" } as const;

// The glass is frosted by what lies behind it: the view area's gradient, fixed to the window, which a
// 20 px backdrop blur draws unchanged. The blur itself is left out on purpose: the compositor redoes
// it over a card's whole box whenever a figure on the card changes, which on a machine without a GPU
// made every poll of a shown view cost a tenth of a second or more. Surfaces that float over other
// content (menus, dialog overlays) keep their blur, since there it shows.

/** Class names of the glass look (white at 8 % over the blurred-alike gradient, 1 px white border at 12 %, radius 16 px, white text). */
export const GLASS = "rounded-card border border-white/12 bg-white/8 text-white";
/** The same look when the card is chosen: a 2 px green border and a green tint. */
export const GLASS_SELECTED = "rounded-card border-2 border-brand-green bg-brand-green/15 text-white";

export interface CardProps extends HTMLAttributes<HTMLDivElement> {
  /** Inner padding: sm 12 px, md 16 px, lg 20 px (the default), xl 32 px. */
  pad?: keyof typeof PADDING;
  /** Drawn as chosen (green border and tint). */
  selected?: boolean;
  ref?: Ref<HTMLDivElement>;
}

/** A glass card; extra classes (layout, margins) come through `className`. */
export function Card({ pad = "lg", selected = false, className = "", ...rest }: CardProps) {
  return <div className={`${selected ? GLASS_SELECTED : GLASS} ${PADDING[pad]} ${className}`} {...rest} />;
}

/** A card with a muted title, a large value and a muted caption; `testId` marks the value. */
export function StatTile({ title, value, caption, testId }: { title: string; value: ReactNode; caption?: string; testId?: string }) {
  return (
    <Card pad="md">
      <div className="text-[13px] text-white/85">{title}</div>
      <div data-testid={testId} className="my-1 text-[26px] font-bold">
        {value}
      </div>
      {caption && <div className="text-[12px] text-white/85">{caption}</div>}
    </Card>
  );
}
