// The folders and limits of the agent's file step. Folder and unit changes save at once; the size
// and age fields and sliders save after the last change (the caller's delayed save).

import { useState } from "react";
import { Plus, X } from "lucide-react";
import type { AgentFileFilter } from "../../bridge/commands";
import {
  MAX_AGE_DAYS,
  MIN_AGE_DAYS,
  SIZE_UNIT_KB,
  SIZE_UNIT_MAX,
  ageFromField,
  ageYearsText,
  convertSizeUnit,
  sizeFieldValue,
  sizeFromField,
  type SizeUnit,
} from "./model";

const UNITS: SizeUnit[] = ["KB", "MB", "GB"];

export function FileFilterEditor({
  filter,
  onChange,
  onPickFolder,
  onReset,
}: {
  filter: AgentFileFilter;
  /** `delayed`: a field or slider change (saved after a pause) rather than a folder or unit change. */
  onChange: (next: AgentFileFilter, delayed: boolean) => void;
  onPickFolder: () => void;
  onReset: () => void;
}) {
  const [unit, setUnit] = useState<SizeUnit>("MB");
  const [sizeText, setSizeText] = useState<string | null>(null);
  const [ageText, setAgeText] = useState<string | null>(null);
  const shownSize = sizeFieldValue(filter.min_size_kb, unit);

  const setSize = (text: string) => {
    setSizeText(text);
    const kb = sizeFromField(text, unit);
    if (kb !== null) onChange({ ...filter, min_size_kb: kb }, true);
  };
  const setAge = (text: string) => {
    setAgeText(text);
    const days = ageFromField(text);
    if (days !== null) onChange({ ...filter, min_age_days: days }, true);
  };

  return (
    <div data-testid="file-filter-editor" className="text-[14px]">
      <p className="mt-0 text-[13px] text-white/85">
        Configure which folders the Agent scans and what counts as a candidate. Changes apply on the next scan.
      </p>
      <div className="mb-1 font-medium">Folders to scan</div>
      <div className="flex flex-wrap gap-2">
        {filter.folders.map((f) => (
          <span key={f} className="inline-flex items-center gap-1 rounded-chip bg-white/10 px-2 py-1 text-[12px]">
            {/* Right to left so a path too long is cut at its start; the path itself isolated left
                to right, so its slashes stay where they are written. */}
            <span className="max-w-[240px] overflow-hidden text-ellipsis whitespace-nowrap" style={{ direction: "rtl", textAlign: "left" }} title={f}>
              <bdi dir="ltr" data-testid="folder-chip-path">
                {f}
              </bdi>
            </span>
            <button
              type="button"
              aria-label={`Remove ${f}`}
              className="cursor-pointer border-none bg-transparent p-0 text-white/70"
              onClick={() => onChange({ ...filter, folders: filter.folders.filter((x) => x !== f) }, false)}
            >
              <X size={12} />
            </button>
          </span>
        ))}
        {filter.folders.length === 0 && <span className="text-[13px] text-white/60">No folders selected. Files scan will skip.</span>}
      </div>
      <button
        type="button"
        className="mt-2 inline-flex cursor-pointer items-center gap-1 rounded-control border border-white/25 bg-white/10 px-3 py-1.5 text-[13px] text-white"
        onClick={onPickFolder}
      >
        <Plus size={14} /> Add folder
      </button>

      <div className="mb-1 mt-4 font-medium">Minimum file size</div>
      <div className="flex items-center gap-2">
        <input
          type="number"
          aria-label="Minimum file size"
          min={1}
          max={SIZE_UNIT_MAX[unit]}
          step={1}
          value={sizeText ?? String(shownSize)}
          onChange={(e) => setSize(e.target.value)}
          onBlur={() => setSizeText(null)}
          className="w-24 rounded-control border border-white/20 bg-white/10 px-2 py-1 text-white"
        />
        {UNITS.map((u) => (
          <button
            key={u}
            type="button"
            aria-pressed={u === unit}
            onClick={() => {
              if (u === unit) return;
              const kb = convertSizeUnit(filter.min_size_kb, unit, u);
              setUnit(u);
              setSizeText(null);
              onChange({ ...filter, min_size_kb: kb }, false);
            }}
            className={`cursor-pointer rounded-full border-none px-3 py-1 text-[12px] font-semibold ${u === unit ? "bg-[#0914C1] text-white" : "bg-white/10 text-white/80"}`}
          >
            {u}
          </button>
        ))}
      </div>
      <input
        type="range"
        aria-label="Minimum file size slider"
        min={1}
        max={SIZE_UNIT_MAX[unit]}
        step={1}
        value={shownSize}
        onChange={(e) => onChange({ ...filter, min_size_kb: Number(e.target.value) * SIZE_UNIT_KB[unit] }, true)}
        className="mt-2 w-[240px]"
      />

      <div className="mb-1 mt-4 font-medium">Not modified for</div>
      <div className="flex items-center gap-2">
        <input
          type="number"
          aria-label="Not modified for"
          min={MIN_AGE_DAYS}
          max={MAX_AGE_DAYS}
          step={1}
          value={ageText ?? String(filter.min_age_days)}
          onChange={(e) => setAge(e.target.value)}
          onBlur={() => setAgeText(null)}
          className="w-24 rounded-control border border-white/20 bg-white/10 px-2 py-1 text-white"
        />
        <span>days</span>
        <span className="text-white/60">{ageYearsText(filter.min_age_days)}</span>
      </div>
      <input
        type="range"
        aria-label="Not modified for slider"
        min={MIN_AGE_DAYS}
        max={MAX_AGE_DAYS}
        step={1}
        value={filter.min_age_days}
        onChange={(e) => onChange({ ...filter, min_age_days: Number(e.target.value) }, true)}
        className="mt-2 w-[240px]"
      />
      <div className="mt-3">
        <button type="button" className="cursor-pointer border-none bg-transparent p-0 text-[13px] text-white/80 underline" onClick={onReset}>
          Reset to defaults
        </button>
      </div>
    </div>
  );
}
