// @vitest-environment jsdom
// Saving the profile and then leaving the view: the record, the two change events and the account's
// row must still go out; only the view's own state is left alone once it is gone.
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { AccountUser } from "../../lib/account";
import { stubResizeObserver } from "../../test/jsdom";

// Generous: rendering the whole form in jsdom is slow on a busy machine.
const DEADLINE_MS = 10_000;

const USER: AccountUser = { id: "user-1", email: "grace@example.test", created_at: "2025-03-05T10:00:00Z" };

/** A call held open until the test lets it answer. */
function held<T>() {
  let answer!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (answer = resolve));
  return { promise, answer };
}

const account = {
  getUser: vi.fn(async () => ({ user: USER, error: null })),
  selectProfile: vi.fn(async () => ({ row: null, error: null })),
  upsertProfile: vi.fn(async () => ({ error: null })),
};
vi.mock("../../lib/account", () => ({ account }));

const { ProfileView } = await import("./ProfileView");

const STORED = {
  fullName: "Grace Hopper",
  firstName: "Grace",
  lastName: "Hopper",
  device: { type: "Laptop", brand: "Dell", model: "XPS 13", yearPurchased: "2023" },
  location: { country: "Netherlands" },
  energy: { provider: "Vandebron" },
  usage: { dailyHours: "3-4", primaryUse: "Work", aiUsage: "None" },
  estimatedCarbonIntensity: 76,
  dailyEnergyKwh: 0.175,
  monthlyEmissionsKg: 0.4,
  annualEmissionsKg: 4.9,
  completedAt: "2025-01-02T03:04:05.000Z",
};

let events: string[] = [];
const record = (e: Event) => events.push(e.type);

beforeAll(() => {
  stubResizeObserver();
  vi.spyOn(console, "log").mockImplementation(() => {});
});
beforeEach(() => {
  events = [];
  localStorage.clear();
  localStorage.setItem("velmo:onboarding_data", JSON.stringify(STORED));
  account.getUser.mockImplementation(async () => ({ user: USER, error: null }));
  account.upsertProfile.mockReset().mockImplementation(async () => ({ error: null }));
  window.addEventListener("velmo:countryChanged", record);
  window.addEventListener("velmo:providerChanged", record);
});
afterEach(() => {
  cleanup();
  window.removeEventListener("velmo:countryChanged", record);
  window.removeEventListener("velmo:providerChanged", record);
});

describe("Profile save, then the view is left", () => {
  test.each([
    ["while the account says who is signed in", "getUser"],
    ["while the row is being written", "upsertProfile"],
  ] as const)("left %s: the record, both events and the row still go out", async (_when, pending) => {
    const view = render(<ProfileView />);
    const save = await screen.findByRole("button", { name: "Save" }, { timeout: DEADLINE_MS });

    const call = held<never>();
    account[pending].mockImplementationOnce(() => call.promise);
    fireEvent.click(save);
    await waitFor(() => expect(account[pending]).toHaveBeenCalledTimes(pending === "getUser" ? 2 : 1), {
      timeout: DEADLINE_MS,
    });
    view.unmount();
    call.answer((pending === "getUser" ? { user: USER, error: null } : { error: null }) as never);

    await waitFor(() => expect(account.upsertProfile).toHaveBeenCalledTimes(1), { timeout: DEADLINE_MS });
    expect(account.upsertProfile).toHaveBeenCalledWith({
      id: "user-1",
      email: "grace@example.test",
      first_name: "Grace",
      last_name: "Hopper",
      full_name: "Grace Hopper",
      country: "NL",
    });
    expect(events).toEqual(["velmo:countryChanged", "velmo:providerChanged"]);
    const saved = JSON.parse(localStorage.getItem("velmo:onboarding_data")!);
    expect(saved).toMatchObject({ firstName: "Grace", location: { country: "Netherlands" }, energy: { provider: "Vandebron" } });
    expect(saved.completedAt).toBe(STORED.completedAt);
  });
});
