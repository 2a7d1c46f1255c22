// @vitest-environment jsdom
// The e-mail goes to the service, and into storage, exactly as typed: blanks included. jsdom applies
// the same value clean-up to e-mail fields as the browser engines do, so a field that trims shows here.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";

const account = {
  signIn: vi.fn(async (_email: string, _password: string) => ({ error: null as { message: string } | null })),
  signUp: vi.fn(async (_email: string, _password: string) => ({ error: null as { message: string } | null })),
};
vi.mock("../lib/account", () => ({ account }));
vi.mock("../bridge/commands", () => ({ invoke: vi.fn(async () => null) }));

const { LoginScreen } = await import("./LoginScreen");

const DEADLINE_MS = 10_000;

beforeEach(() => {
  localStorage.clear();
  account.signIn.mockReset().mockImplementation(async () => ({ error: null }));
  account.signUp.mockReset().mockImplementation(async () => ({ error: null }));
});
afterEach(cleanup);

function typeInto(label: "Email" | "Password", text: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value: text } });
}

describe("sign-in e-mail field", () => {
  test("is a text field with e-mail keyboard hints and autocomplete", () => {
    render(<LoginScreen onLoginSuccess={() => {}} />);
    const field = screen.getByLabelText("Email");
    const attributes = ["type", "inputmode", "autocomplete", "autocapitalize", "spellcheck"].map((name) => field.getAttribute(name));
    expect(attributes).toEqual(["text", "email", "email", "none", "false"]);
  });

  test.each([
    ["Sign In", "   ", "signIn"],
    ["Sign In", " a@b.c ", "signIn"],
    ["Create Account", "   ", "signUp"],
  ] as const)("%s sends %j as typed", async (button, email, call) => {
    account.signIn.mockImplementation(async () => ({ error: { message: "Invalid login credentials" } }));
    render(<LoginScreen onLoginSuccess={() => {}} />);
    typeInto("Email", email);
    typeInto("Password", "pw 123");
    if (button === "Create Account") {
      fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
      fireEvent.click(await screen.findByRole("button", { name: "Create Account" }, { timeout: DEADLINE_MS }));
    } else {
      fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    }
    await waitFor(() => expect(account[call]).toHaveBeenCalledWith(email, "pw 123"), { timeout: DEADLINE_MS });
    expect(screen.queryByText("Please enter both email and password")).toBeNull();
  });

  test("a remembered e-mail is stored as typed and fills the field as typed next time", async () => {
    const onLoginSuccess = vi.fn();
    const first = render(<LoginScreen onLoginSuccess={onLoginSuccess} />);
    typeInto("Email", " a@b.c ");
    typeInto("Password", "pw 123");
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await waitFor(() => expect(onLoginSuccess).toHaveBeenCalled(), { timeout: DEADLINE_MS });
    expect(localStorage.getItem("velmo-remember-me")).toBe("true");
    expect(localStorage.getItem("velmo-email")).toBe(" a@b.c ");

    first.unmount();
    render(<LoginScreen onLoginSuccess={() => {}} />);
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe(" a@b.c ");
  });
});
