// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { DataTable, type TableColumn } from "./DataTable";
import type { SortState, Widths } from "./dataTable";

afterEach(cleanup);

interface Row {
  id: number;
  name: string;
}
type Key = "name" | "id";

const COLUMNS: ReadonlyArray<TableColumn<Row, Key, Key>> = [
  { key: "name", header: "Name", width: 200, min: 100, resizable: true, sort: "name", cell: (r) => r.name },
  { key: "id", header: "Id", width: 60, min: 50, resizable: false, sort: "id", align: "right", cell: (r) => String(r.id) },
];

function rowsOf(n: number): Row[] {
  return Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `row-${i + 1}` }));
}

/** The table with its state held like a view holds it; every change is recorded. */
function Harness({ rows, onWidths }: { rows: Row[]; onWidths?: (w: Widths<Key>) => void }) {
  const [sort, setSort] = useState<SortState<Key>>({ key: "name", dir: "asc" });
  const [page, setPage] = useState(1);
  const [widths, setWidths] = useState<Widths<Key>>({ name: 200, id: 60 });
  return (
    <>
      <output data-testid="state">{`${sort.key} ${sort.dir} page ${page}`}</output>
      <DataTable
        columns={COLUMNS}
        rows={rows}
        rowKey={(r) => String(r.id)}
        sort={sort}
        onSort={setSort}
        page={page}
        onPage={setPage}
        perPage={30}
        noun="files"
        widths={widths}
        onWidths={(w) => {
          setWidths(w);
          onWidths?.(w);
        }}
        rowTestId="row"
      />
    </>
  );
}

const state = () => screen.getByTestId("state").textContent;
const marks = () => [...document.querySelectorAll("th svg")].map((s) => s.getAttribute("data-sort"));
const shownIds = () => screen.queryAllByTestId("row").map((r) => r.children[1].textContent);
const pager = () => {
  const p = screen.queryByTestId("pager");
  return p ? [...p.children].map((c) => c.textContent).join(" ") : null;
};
const headerButton = (name: string) => [...document.querySelectorAll("th [role=button]")].find((b) => b.textContent === name)!;

describe("DataTable", () => {
  test("header clicks cycle the sort, mark the sorted column and go back to page 1", () => {
    render(<Harness rows={rowsOf(70)} />);
    expect(marks()).toEqual(["asc", "none"]);
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(state()).toBe("name asc page 2");
    fireEvent.click(headerButton("Name"));
    expect([state(), marks()]).toEqual(["name desc page 1", ["desc", "none"]]);
    fireEvent.click(headerButton("Id"));
    expect([state(), marks()]).toEqual(["id asc page 1", ["none", "asc"]]);
    fireEvent.click(headerButton("Id"));
    expect([state(), marks()]).toEqual(["id desc page 1", ["none", "desc"]]);
  });

  test.each([
    // rows, clicks on Next, pager text (null: none), first and last id shown, Previous/Next disabled
    [5, 0, null, ["1", "5"], null],
    [30, 0, null, ["1", "30"], null],
    [31, 0, "Showing 1-30 of 31 files Previous Page 1 of 2 Next", ["1", "30"], [true, false]],
    [31, 1, "Showing 31-31 of 31 files Previous Page 2 of 2 Next", ["31", "31"], [false, true]],
    [95, 2, "Showing 61-90 of 95 files Previous Page 3 of 4 Next", ["61", "90"], [false, false]],
    [95, 5, "Showing 91-95 of 95 files Previous Page 4 of 4 Next", ["91", "95"], [false, true]],
  ] as Array<[number, number, string | null, [string, string], [boolean, boolean] | null]>)(
    "%d rows after %d Next: one page drawn",
    (n, clicks, text, [first, last], disabled) => {
      render(<Harness rows={rowsOf(n)} />);
      for (let i = 0; i < clicks; i++) {
        const next = screen.getByRole("button", { name: "Next" }) as HTMLButtonElement;
        if (!next.disabled) fireEvent.click(next);
      }
      const ids = shownIds();
      expect(pager()).toBe(text);
      expect([ids[0], ids[ids.length - 1]]).toEqual([first, last]);
      expect(ids.length).toBe(Number(last) - Number(first) + 1);
      if (disabled) {
        const prev = screen.getByRole("button", { name: "Previous" }) as HTMLButtonElement;
        const next = screen.getByRole("button", { name: "Next" }) as HTMLButtonElement;
        expect([prev.disabled, next.disabled]).toEqual(disabled);
      }
    },
  );

  test("300,000 rows draw one page of rows", () => {
    render(<Harness rows={rowsOf(300_000)} />);
    expect(document.querySelectorAll("tbody tr")).toHaveLength(30);
    expect(pager()).toBe("Showing 1-30 of 300000 files Previous Page 1 of 10000 Next");
  });

  test("a resize drag clamps at the minimum, shows the resize cursor, and stores the widths on release", () => {
    const stored = vi.fn();
    render(<Harness rows={rowsOf(3)} onWidths={stored} />);
    const handle = screen.getByTestId("resize-name");
    expect(screen.queryByTestId("resize-id")).toBeNull();
    const colWidth = () => (document.querySelectorAll("col")[0] as HTMLElement).style.width;
    const tableWidth = () => (document.querySelector("table") as HTMLElement).style.width;

    fireEvent.mouseDown(handle, { clientX: 500 });
    expect(document.body.style.cursor).toBe("col-resize");
    fireEvent.mouseMove(document, { clientX: 560 });
    expect([colWidth(), tableWidth()]).toEqual(["260px", "320px"]);
    fireEvent.mouseMove(document, { clientX: 200 });
    expect(colWidth()).toBe("100px");
    expect(stored).not.toHaveBeenCalled();
    fireEvent.mouseUp(document);
    expect(stored).toHaveBeenCalledExactlyOnceWith({ name: 100, id: 60 });
    expect(document.body.style.cursor).toBe("");
    // Released: later moves change nothing.
    fireEvent.mouseMove(document, { clientX: 900 });
    expect(colWidth()).toBe("100px");
  });

  test("a table removed during a drag restores the page and stores nothing", () => {
    const stored = vi.fn();
    const { unmount } = render(<Harness rows={rowsOf(3)} onWidths={stored} />);
    fireEvent.mouseDown(screen.getByTestId("resize-name"), { clientX: 500 });
    unmount();
    expect(document.body.style.cursor).toBe("");
    expect(document.body.style.userSelect).toBe("");
    fireEvent.mouseUp(document);
    expect(stored).not.toHaveBeenCalled();
  });
});
