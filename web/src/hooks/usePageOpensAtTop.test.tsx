// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, test } from "vitest";
import { usePageOpensAtTop } from "./usePageOpensAtTop";

afterEach(cleanup);

function Paged({ page }: { page: number }) {
  const list = useRef<HTMLDivElement>(null);
  usePageOpensAtTop(list, page);
  return (
    <div data-testid="scroller" style={{ overflowY: "auto" }}>
      <div ref={list} data-testid="list" />
    </div>
  );
}

// jsdom lays nothing out: each box's place is set by hand, as the scrolled view would have it.
function place(el: HTMLElement, top: number) {
  el.getBoundingClientRect = () => ({ top, bottom: top + 10, left: 0, right: 10, width: 10, height: 10, x: 0, y: top, toJSON: () => null });
}

describe("a new page of a paged list", () => {
  test.each([
    // [the list's top relative to the scroller's, scrollTop before, scrollTop after]
    ["scrolled past the list's top", -600, 900, 300],
    ["with the list's top in sight", 40, 100, 100],
  ])("%s", (_name, listTop, before, after) => {
    const { getByTestId, rerender } = render(<Paged page={0} />);
    const scroller = getByTestId("scroller");
    place(scroller, 0);
    place(getByTestId("list"), listTop);
    scroller.scrollTop = before;
    rerender(<Paged page={1} />);
    expect(scroller.scrollTop).toBe(after);
  });

  test("the first render and a render of the same page leave the scroll alone", () => {
    const { getByTestId, rerender } = render(<Paged page={2} />);
    const scroller = getByTestId("scroller");
    place(scroller, 0);
    place(getByTestId("list"), -600);
    scroller.scrollTop = 900;
    rerender(<Paged page={2} />);
    expect(scroller.scrollTop).toBe(900);
  });
});
