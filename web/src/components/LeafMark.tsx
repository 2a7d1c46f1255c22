// The page's small brand mark: the white leaf, still or swaying.

export function LeafMark({
  size = 16,
  motion = "static",
  title,
  style,
}: {
  size?: number;
  motion?: "static" | "sway";
  title?: string;
  style?: React.CSSProperties;
}) {
  return (
    <img
      src="/velmo-logo-v9-white-128.png"
      width={size}
      height={size}
      alt={title ?? ""}
      title={title}
      aria-hidden={title ? undefined : true}
      draggable={false}
      style={{
        width: size,
        height: size,
        flexShrink: 0,
        userSelect: "none",
        transformOrigin: "50% 100%",
        animation: motion === "sway" ? "velmo-leaf-sway 3.6s ease-in-out infinite" : undefined,
        ...style,
      }}
    />
  );
}

/** A view's main heading: the still leaf at 20 px before the title. */
export function ViewHeading({ title, children }: { title: string; children?: React.ReactNode }) {
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 10, marginBottom: 20 }}>
      <LeafMark size={20} />
      <h1 style={{ margin: 0, color: "#fff", fontSize: 24, fontWeight: 700 }}>{title}</h1>
      {children}
    </div>
  );
}
