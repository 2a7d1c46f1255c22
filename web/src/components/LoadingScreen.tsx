import { useEffect, useState } from "react";
import { ViewHeading } from "./LeafMark";

/** The message without its trailing dots, ellipses and blanks. */
export function loadingStem(message: string): string {
  return message.replace(/[.\u2026\s]+$/u, "");
}

export function LoadingScreen({ title, message }: { title: string; message: string }) {
  const [dots, setDots] = useState(1);
  useEffect(() => {
    const id = window.setInterval(() => setDots((d) => (d % 3) + 1), 400);
    return () => window.clearInterval(id);
  }, []);
  return (
    <div>
      <ViewHeading title={title} />
      <div
        style={{
          minHeight: 400,
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
          justifyContent: "center",
          gap: 16,
        }}
      >
        <img src="/velmo-logo-color-256.png" alt="Velmo" width={80} height={80} style={{ width: 80, height: 80 }} />
        <div style={{ color: "#fbbf24", fontSize: 18, fontWeight: 700 }}>
          {loadingStem(message)}
          {".".repeat(dots)}
        </div>
      </div>
    </div>
  );
}
