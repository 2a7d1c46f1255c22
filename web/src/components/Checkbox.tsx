// The checkbox of the page's look, drawn by the page itself: the web view's own checkbox is a bare
// grey square that ignores the page's colours. It stays a native input, so forms, keyboards and
// assistive technology treat it as one.

import type { InputHTMLAttributes } from "react";

// The icon set's check mark, white, as the box's image when checked.
const CHECK_MARK =
  "url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='%23fff' stroke-width='3' stroke-linecap='round' stroke-linejoin='round'%3E%3Cpath d='M20 6 9 17l-5-5'/%3E%3C/svg%3E\")";

/** A 16 px checkbox: white with a faint border; filled with the primary colour and a check mark when checked; half opacity when disabled. */
export function Checkbox({ className = "", ...props }: Omit<InputHTMLAttributes<HTMLInputElement>, "type">) {
  return (
    <input
      type="checkbox"
      className={
        "m-0 size-4 shrink-0 cursor-pointer appearance-none rounded-[4px] border border-border bg-input-background bg-[length:14px_14px] bg-center bg-no-repeat align-middle " +
        "checked:border-primary checked:bg-primary checked:bg-(image:--check-mark) disabled:cursor-not-allowed disabled:opacity-50 " +
        "focus-visible:outline-[3px] focus-visible:outline-ring/50 " +
        className
      }
      style={{ ["--check-mark" as string]: CHECK_MARK }}
      {...props}
    />
  );
}
