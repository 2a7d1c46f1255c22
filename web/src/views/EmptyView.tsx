import { ViewHeading } from "../components/LeafMark";

/** A tab whose view has not been built yet: its heading alone. */
export function emptyView(title: string) {
  function EmptyView() {
    return <ViewHeading title={title} />;
  }
  EmptyView.displayName = `EmptyView(${title})`;
  return EmptyView;
}
