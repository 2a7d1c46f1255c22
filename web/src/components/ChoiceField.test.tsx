// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, test } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { ChoiceField, filterOptions } from "./ChoiceField";
import { stubResizeObserver } from "../test/jsdom";

// The popover measures its anchor; jsdom has no layout to observe.
beforeAll(stubResizeObserver);
afterEach(cleanup);

function Harness({ initial, options, allowOther = true }: { initial: string; options: string[]; allowOther?: boolean }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <ChoiceField aria-label="Provider" value={value} onChange={setValue} options={options} allowOther={allowOther} otherLabel="Other provider" searchable />
      <output data-testid="value">{value}</output>
      <button type="button" onClick={() => setValue("")}>clear</button>
    </>
  );
}

describe("filterOptions", () => {
  test.each([
    ["", ["Eneco", "Essent", "Vandebron"]],
    ["  ", ["Eneco", "Essent", "Vandebron"]],
    ["EN", ["Eneco", "Essent"]],
    [" bro ", ["Vandebron"]],
    ["xyz", []],
  ])("search %j", (search, rows) => expect(filterOptions(["Eneco", "Essent", "Vandebron"], search)).toEqual(rows));
});

describe("ChoiceField", () => {
  test("a value outside the options opens in typing mode", () => {
    render(<Harness initial="My Local Coop" options={["Eneco", "Essent"]} />);
    expect((screen.getByRole("textbox", { name: "Provider" }) as HTMLInputElement).value).toBe("My Local Coop");
  });

  test("without typed entry a value outside the options is shown as the label", () => {
    render(<Harness initial="Atlantis" options={["Eneco"]} allowOther={false} />);
    expect(screen.getByRole("button", { name: "Provider" }).textContent).toContain("Atlantis");
  });

  test("choosing, then typing a value of one's own, then going back to the list", () => {
    render(<Harness initial="" options={["Eneco", "Essent"]} />);
    const field = screen.getByRole("button", { name: "Provider" });
    expect(field.getAttribute("aria-haspopup")).toBe("listbox");
    fireEvent.click(field);
    fireEvent.mouseDown(screen.getByRole("option", { name: "Essent" }));
    expect(screen.getByTestId("value").textContent).toBe("Essent");

    fireEvent.click(screen.getByRole("button", { name: "Provider" }));
    fireEvent.mouseDown(screen.getByRole("option", { name: "+ Other provider" }));
    const input = screen.getByRole("textbox", { name: "Provider" }) as HTMLInputElement;
    expect(screen.getByTestId("value").textContent).toBe("");
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "Eneco" } });
    // Typing an option's exact name leaves typing mode by itself.
    expect(screen.queryByRole("textbox", { name: "Provider" })).toBeNull();
    expect(screen.getByTestId("value").textContent).toBe("Eneco");

    fireEvent.click(screen.getByRole("button", { name: "Provider" }));
    fireEvent.mouseDown(screen.getByRole("option", { name: "+ Other provider" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Provider" }), { target: { value: "Coop" } });
    fireEvent.click(screen.getByRole("button", { name: "Back to list" }));
    expect(screen.getByTestId("value").textContent).toBe("");
    expect(screen.getByRole("button", { name: "Provider" })).toBeTruthy();
  });

  test("a value emptied from outside ends typing mode", () => {
    render(<Harness initial="Coop" options={["Eneco"]} />);
    expect(screen.getByRole("textbox", { name: "Provider" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "clear" }));
    expect(screen.getByRole("button", { name: "Provider" })).toBeTruthy();
  });

  test("the search narrows the rows and 'No matches' shows when none is left", () => {
    render(<Harness initial="" options={["Eneco", "Essent"]} />);
    fireEvent.click(screen.getByRole("button", { name: "Provider" }));
    fireEvent.change(screen.getByPlaceholderText("Search…"), { target: { value: "ess" } });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Essent", "+ Other provider"]);
    fireEvent.change(screen.getByPlaceholderText("Search…"), { target: { value: "zz" } });
    expect(screen.getByText("No matches")).toBeTruthy();
  });
});
