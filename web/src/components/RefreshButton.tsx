import { useState } from "react";
import { RefreshCw } from "lucide-react";

// One turn a second, in twelve steps of 30 degrees. The Apps view's 10 s poll spins it for a second
// or more each time, and drawn at every display frame that second cost more than the rest of the
// view's work; twelve positions a second still read as a turning arrow.
const SPIN = "velmo-refresh-spin 1s steps(12, end) infinite";

export function RefreshButton({
  onPress,
  refreshing = false,
  disabled = false,
  tooltip = "Refresh",
}: {
  onPress: () => void;
  refreshing?: boolean;
  disabled?: boolean;
  tooltip?: string;
}) {
  const [hover, setHover] = useState(false);
  const off = disabled || refreshing;
  return (
    <button
      type="button"
      title={tooltip}
      disabled={off}
      onClick={onPress}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        display: "inline-flex",
        alignItems: "center",
        gap: 6,
        padding: "6px 12px",
        borderRadius: 8,
        border: "none",
        color: "#fff",
        fontSize: 13,
        fontWeight: 600,
        // The green end is the shade white text stands on at 4.5:1.
        background: "linear-gradient(135deg, #0914C1, #14874F)",
        opacity: off ? 0.6 : 1,
        cursor: off ? "not-allowed" : "pointer",
        filter: !off && hover ? "brightness(1.1)" : undefined,
        transition: "filter 0.2s, opacity 0.2s",
      }}
    >
      {/* The box is contained, so the turning arrow repaints itself alone, laying out nothing around it. */}
      <span style={{ display: "inline-flex", width: 14, height: 14, contain: "strict" }}>
        <RefreshCw size={14} style={{ animation: refreshing ? SPIN : undefined }} />
      </span>
      Refresh
    </button>
  );
}
