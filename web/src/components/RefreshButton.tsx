import { useEffect, useRef, useState } from "react";
import { RefreshCw } from "lucide-react";

// One turn a second, in eight steps of 45 degrees, turned by a timer. The Apps view's 10 s poll
// spins it for a second or more each time. A CSS animation, even one in steps, is ticked by the
// engine at every display frame, and those sixty frames a second cost more than the rest of the
// view's work. Each step is a frame the engine paints; eight a second still read as a turning arrow
// (its two arrowheads make every half turn look alike), where twelve cost half as much again.
const SPIN_STEPS = 8;
const SPIN_STEP_MS = 1000 / SPIN_STEPS;

/** Turns the element in `icon` a step at a time while `on`, without rendering anything. */
function useSpin(icon: React.RefObject<SVGSVGElement | null>, on: boolean) {
  useEffect(() => {
    const el = icon.current;
    if (!on || !el) return;
    let step = 0;
    const timer = setInterval(() => {
      step = (step + 1) % SPIN_STEPS;
      el.style.transform = `rotate(${step * (360 / SPIN_STEPS)}deg)`;
    }, SPIN_STEP_MS);
    return () => {
      clearInterval(timer);
      el.style.transform = "";
    };
  }, [icon, on]);
}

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
  const icon = useRef<SVGSVGElement>(null);
  useSpin(icon, refreshing);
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
        // The dimming comes at once: eased, it drew twelve frames at each start and end of a load.
        transition: "filter 0.2s",
      }}
    >
      {/* The box is contained, so the turning arrow repaints itself alone, laying out nothing around it. */}
      <span style={{ display: "inline-flex", width: 14, height: 14, contain: "strict" }}>
        <RefreshCw ref={icon} size={14} />
      </span>
      Refresh
    </button>
  );
}
