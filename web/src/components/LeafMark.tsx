// The page's small brand mark: the white leaf, still or swaying.

/** The white leaf drawn `size` px square (16 unless told), still or swaying; hidden from assistive technology unless titled. */
export function LeafMark({
  size = 16,
  motion = "static",
  title,
  className = "",
}: {
  size?: number;
  motion?: "static" | "sway";
  title?: string;
  className?: string;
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
      className={`shrink-0 origin-bottom select-none ${motion === "sway" ? "animate-[velmo-leaf-sway_3.6s_ease-in-out_infinite]" : ""} ${className}`}
      style={{ width: size, height: size }}
    />
  );
}

/** A view's main heading: the still leaf at 20 px before the title. */
export function ViewHeading({ title, children }: { title: string; children?: React.ReactNode }) {
  return (
    <div className="mb-5 flex items-center gap-2.5">
      <LeafMark size={20} />
      <h1 className="m-0 text-[24px] font-bold text-white">{title}</h1>
      {children}
    </div>
  );
}
