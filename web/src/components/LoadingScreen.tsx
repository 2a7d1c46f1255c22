// What a view shows until its first data is ready: its heading, the colour logo and a message whose
// dots cycle.

import { useEffect, useState } from "react";
import { ViewHeading } from "./LeafMark";

/** The message without its trailing dots, ellipses and blanks. */
export function loadingStem(message: string): string {
  return message.replace(/[.\u2026\s]+$/u, "");
}

/** The view's heading over the logo and `message` in amber with one to three cycling dots. */
export function LoadingScreen({ title, message }: { title: string; message: string }) {
  const [dots, setDots] = useState(1);
  useEffect(() => {
    const id = window.setInterval(() => setDots((d) => (d % 3) + 1), 400);
    return () => window.clearInterval(id);
  }, []);
  return (
    <div>
      <ViewHeading title={title} />
      <div className="flex min-h-[400px] flex-col items-center justify-center gap-4">
        <img src="/velmo-logo-color-256.png" alt="Velmo" width={80} height={80} className="size-20" />
        <div className="text-[18px] font-bold text-amber">
          {loadingStem(message)}
          {".".repeat(dots)}
        </div>
      </div>
    </div>
  );
}
