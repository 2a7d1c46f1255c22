// A single-choice drop-down with an optional search box and an optional entry for typing a value of
// one's own. Every answer of the onboarding and the Profile view is picked through it.

import { useEffect, useId, useRef, useState, type CSSProperties } from "react";
import { Popover } from "radix-ui";
import { ChevronDown, X } from "lucide-react";
import { fieldStyle as defaultFieldStyle } from "./surfaces";

export interface ChoiceFieldProps {
  value: string;
  onChange: (value: string) => void;
  options: readonly string[];
  placeholder?: string;
  inputStyle?: CSSProperties;
  renderLabel?: (value: string) => string;
  renderOption?: (option: string) => string;
  searchable?: boolean;
  allowOther?: boolean;
  otherLabel?: string;
  searchPlaceholder?: string;
  customPlaceholder?: string;
  id?: string;
  "aria-label"?: string;
}

/** The options a search text leaves: those containing it, ignoring case; all for an empty search. */
export function filterOptions(options: readonly string[], search: string): string[] {
  const needle = search.trim().toLowerCase();
  return needle ? options.filter((o) => o.toLowerCase().includes(needle)) : [...options];
}

export function ChoiceField({
  value,
  onChange,
  options,
  placeholder = "Select…",
  inputStyle,
  renderLabel = (v) => v,
  renderOption,
  searchable = false,
  allowOther = false,
  otherLabel = "Other (specify)",
  searchPlaceholder = "Search…",
  customPlaceholder = "Type a custom value…",
  id,
  "aria-label": ariaLabel,
}: ChoiceFieldProps) {
  const optionText = renderOption ?? renderLabel;
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [typing, setTyping] = useState(() => allowOther && value !== "" && !options.includes(value));
  const typingRef = useRef<HTMLInputElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const focusTyping = useRef(false);
  const listId = useId();

  // Typing mode ends by itself when the value changes to empty or to one of the options (entering
  // typing mode empties the value itself, which must not end it again).
  const previousValue = useRef(value);
  useEffect(() => {
    if (previousValue.current === value) return;
    previousValue.current = value;
    if (value === "" || options.includes(value)) setTyping(false);
  }, [value, options]);

  useEffect(() => {
    if (typing && focusTyping.current) {
      focusTyping.current = false;
      typingRef.current?.focus();
    }
  }, [typing]);

  const setOpenState = (next: boolean) => {
    setOpen(next);
    if (!next) setSearch("");
  };

  const fieldStyle: CSSProperties = { ...defaultFieldStyle, ...inputStyle };

  if (typing) {
    return (
      <div style={{ position: "relative" }}>
        <input
          id={id}
          ref={typingRef}
          aria-label={ariaLabel}
          type="text"
          value={value}
          placeholder={customPlaceholder}
          onChange={(e) => onChange(e.target.value)}
          style={{ ...fieldStyle, paddingRight: 34 }}
        />
        <button
          type="button"
          title="Back to list"
          aria-label="Back to list"
          onClick={() => {
            setTyping(false);
            onChange("");
          }}
          style={{
            position: "absolute",
            right: 8,
            top: "50%",
            transform: "translateY(-50%)",
            width: 22,
            height: 22,
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            border: "none",
            borderRadius: 6,
            background: "rgba(255,255,255,0.1)",
            color: "rgba(255,255,255,0.8)",
            cursor: "pointer",
            padding: 0,
          }}
        >
          <X size={14} />
        </button>
      </div>
    );
  }

  const rows = filterOptions(options, search);

  return (
    <Popover.Root open={open} onOpenChange={setOpenState}>
      <Popover.Trigger asChild>
        <button
          id={id}
          type="button"
          aria-label={ariaLabel}
          aria-haspopup="listbox"
          aria-expanded={open}
          aria-controls={open ? listId : undefined}
          onKeyDown={(e) => {
            if (e.key === "Escape" && open) {
              e.preventDefault();
              setOpenState(false);
            }
          }}
          style={{
            ...fieldStyle,
            display: "flex",
            alignItems: "center",
            justifyContent: "space-between",
            gap: 8,
            cursor: "pointer",
            textAlign: "left",
          }}
        >
          <span
            style={{
              overflow: "hidden",
              textOverflow: "ellipsis",
              whiteSpace: "nowrap",
              color: value ? undefined : "rgba(255,255,255,0.9)",
              fontWeight: 400,
            }}
          >
            {value ? renderLabel(value) : placeholder}
          </span>
          <ChevronDown
            size={16}
            style={{ flexShrink: 0, transform: open ? "rotate(180deg)" : undefined, transition: "transform 0.2s" }}
          />
        </button>
      </Popover.Trigger>
      {/* Drawn at the end of the document, fixed against the viewport: a blurred glass card around the
          field makes its own containing block, which would carry the list out of the window. The list
          flips above the field when there is no room below and never grows past the window's edge. */}
      <Popover.Portal>
        <Popover.Content
          side="bottom"
          align="start"
          sideOffset={4}
          avoidCollisions
          collisionPadding={8}
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            searchRef.current?.focus();
          }}
          className="z-[950] flex max-h-[min(280px,var(--radix-popover-content-available-height))] w-(--radix-popover-trigger-width) flex-col overflow-hidden rounded-control border border-white/15 bg-[#1a1f4a] text-[14px] text-white shadow-[0_8px_32px_rgba(0,0,0,0.4)]"
        >
          {searchable && (
            <div className="border-b border-white/10 p-2">
              <input
                ref={searchRef}
                type="text"
                value={search}
                placeholder={searchPlaceholder}
                aria-label={searchPlaceholder}
                onChange={(e) => setSearch(e.target.value)}
                style={{ ...defaultFieldStyle, padding: "8px 10px", fontSize: 13 }}
              />
            </div>
          )}
          <div id={listId} role="listbox" className="velmo-scroll min-h-0 flex-1 overflow-y-auto">
            {rows.length === 0 && <div className="px-3 py-2.5 text-white/50 italic">No matches</div>}
            {rows.map((option) => {
              const chosen = option === value;
              return (
                <div
                  key={option}
                  role="option"
                  aria-selected={chosen}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    onChange(option);
                    setOpenState(false);
                  }}
                  className={`cursor-pointer px-3 py-[9px] hover:bg-white/10 ${chosen ? "font-bold text-brand-green" : "font-normal text-white"}`}
                >
                  {optionText(option)}
                </div>
              );
            })}
            {allowOther && (
              <div
                role="option"
                aria-selected={false}
                onMouseDown={(e) => {
                  e.preventDefault();
                  focusTyping.current = true;
                  previousValue.current = "";
                  setTyping(true);
                  setOpenState(false);
                  onChange("");
                }}
                className="cursor-pointer border-t border-white/8 px-3 py-[9px] text-[#facc15] italic"
              >
                + {otherLabel}
              </div>
            )}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
