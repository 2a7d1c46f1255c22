// Minimise, maximise and close for the undecorated main window: used by the title bar and the
// sign-in screen. Pressing them never starts a window drag.

import { useEffect, useState } from "react";
import { Minus, Square, X } from "lucide-react";
import { currentWindow } from "../bridge/shell";

export async function toggleMaximize(): Promise<void> {
  if (await currentWindow.isMaximized()) await currentWindow.unmaximize();
  else await currentWindow.maximize();
}

function ControlButton({
  label,
  onPress,
  hoverBackground,
  children,
}: {
  label: string;
  onPress: () => void;
  hoverBackground: string;
  children: React.ReactNode;
}) {
  const [hover, setHover] = useState(false);
  // A window hidden under the pointer (closed to the tray, minimised) never sees the pointer leave:
  // the button would come back lit.
  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === "hidden") setHover(false);
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, []);
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      data-velmo-drag-region="false"
      onMouseDown={(e) => e.stopPropagation()}
      onClick={onPress}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        width: 32,
        height: 32,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        border: "none",
        borderRadius: 8,
        padding: 0,
        cursor: "pointer",
        color: "#fff",
        opacity: hover ? 1 : 0.8,
        background: hover ? hoverBackground : "transparent",
        transform: hover ? "scale(1.15)" : "scale(1)",
        transition: "all 0.2s",
      }}
    >
      {children}
    </button>
  );
}

export function WindowControls() {
  return (
    <div style={{ display: "flex", gap: 4 }} data-velmo-drag-region="false">
      <ControlButton
        label="Minimize"
        hoverBackground="rgba(255,255,255,0.2)"
        onPress={() => currentWindow.minimize().catch((e) => console.error("Minimize failed:", e))}
      >
        <Minus size={16} />
      </ControlButton>
      <ControlButton
        label="Maximize"
        hoverBackground="rgba(255,255,255,0.2)"
        onPress={() => toggleMaximize().catch((e) => console.error("Maximize failed:", e))}
      >
        <Square size={14} />
      </ControlButton>
      <ControlButton
        label="Close"
        hoverBackground="rgba(239, 68, 68, 0.9)"
        onPress={() => currentWindow.close().catch((e) => console.error("Close failed:", e))}
      >
        <X size={16} />
      </ControlButton>
    </div>
  );
}
