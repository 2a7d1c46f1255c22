import { WindowControls } from "./WindowControls";

export const TITLE_BAR_HEIGHT = 48;

export function TitleBar() {
  return (
    <div
      data-velmo-drag-region=""
      style={{
        position: "fixed",
        top: 0,
        left: 0,
        right: 0,
        height: TITLE_BAR_HEIGHT,
        background: "#0b1437",
        display: "flex",
        alignItems: "center",
        justifyContent: "space-between",
        padding: "0 8px 0 16px",
        boxSizing: "border-box",
        zIndex: 100,
        userSelect: "none",
      }}
    >
      <div data-velmo-drag-region="" style={{ display: "flex", alignItems: "center", gap: 10 }}>
        <img src="/velmo-logo-color-32.png" alt="Velmo" width={24} height={24} draggable={false} style={{ width: 24, height: 24 }} />
        <span style={{ color: "#fff", fontSize: 17, fontWeight: 600, letterSpacing: "0.3px" }}>Velmo</span>
      </div>
      <div
        data-velmo-drag-region=""
        style={{
          position: "absolute",
          left: 0,
          right: 0,
          textAlign: "center",
          pointerEvents: "none",
          fontSize: 13,
          fontWeight: 600,
          color: "rgba(255,255,255,0.9)",
        }}
      >
        Your Zelvane
      </div>
      <WindowControls />
    </div>
  );
}
