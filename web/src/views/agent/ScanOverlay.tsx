// The overlay over the content area while an agent scan runs: the pulsing logo, the progress and the
// status text.

import { progressLabel } from "./model";

export function AgentScanOverlay({ progress, status }: { progress: number; status: string | null }) {
  const pct = Math.min(100, Math.max(0, Math.round(progress)));
  return (
    <div
      data-testid="agent-scan-overlay"
      className="fixed z-[800] flex items-center justify-center"
      style={{ top: 48, left: 224, right: 0, bottom: 0, background: "linear-gradient(135deg, #0914C1, #1ECB77)" }}
    >
      <div className="w-full max-w-[640px] rounded-card border border-white/15 bg-white/10 p-8 text-center text-white backdrop-blur-[20px]">
        <img src="/velmo-logo-v9-128.png" alt="" width={80} height={80} className="mx-auto animate-logo-pulse" />
        <h2 className="mb-1 mt-4 text-[22px] font-bold">Scanning Your Device...</h2>
        <div className="text-[14px] text-white/80">Analyzing files and identifying optimization opportunities</div>
        <div className="mt-6 flex justify-between text-[13px]">
          <span>Scan Progress</span>
          <span data-testid="agent-scan-percent">{progressLabel(progress)}</span>
        </div>
        <div className="mt-2 h-3 w-full overflow-hidden rounded-full bg-white/15">
          <div
            className="h-full rounded-full transition-[width] duration-[400ms] ease-out"
            style={{ width: `${pct}%`, background: "linear-gradient(90deg, #0914C1, #1ECB77)" }}
          />
        </div>
        <div data-testid="agent-scan-status" className="mt-3 text-[13px] text-white/80">
          {status ?? "Preparing scan..."}
        </div>
      </div>
    </div>
  );
}
