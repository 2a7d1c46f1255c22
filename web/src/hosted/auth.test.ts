import { afterEach, describe, expect, test, vi } from "vitest";

const signOutMock = vi.fn();
vi.mock("./client", () => ({ hosted: () => ({ auth: { signOut: signOutMock } }) }));

import { signOut } from "./auth";

class MemoryStorage {
  private items = new Map<string, string>();
  get length() { return this.items.size; }
  key(i: number) { return [...this.items.keys()][i] ?? null; }
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) { this.items.set(k, v); }
  removeItem(k: string) { this.items.delete(k); }
  clear() { this.items.clear(); }
}

function seeded() {
  const storage = new MemoryStorage();
  storage.setItem("sb-127-auth-token", "{\"access_token\":\"a\"}");
  storage.setItem("sb-127-auth-token-code-verifier", "v");
  storage.setItem("velmo:onboarding_data", "{}");
  vi.stubGlobal("localStorage", storage);
  return storage;
}

afterEach(() => {
  vi.unstubAllGlobals();
  signOutMock.mockReset();
});

describe("signOut", () => {
  test("a service that cannot be reached still leaves nobody signed in on this machine", async () => {
    const storage = seeded();
    signOutMock.mockResolvedValue({ error: new Error("Failed to fetch") });
    const result = await signOut();
    expect(result.error).toBeTruthy();
    expect(storage.getItem("sb-127-auth-token")).toBeNull();
    expect(storage.getItem("sb-127-auth-token-code-verifier")).toBeNull();
    expect(storage.getItem("velmo:onboarding_data")).toBe("{}");
  });

  test("a successful sign-out leaves the rest of the storage to the library", async () => {
    const storage = seeded();
    signOutMock.mockResolvedValue({ error: null });
    await signOut();
    expect(storage.getItem("sb-127-auth-token")).not.toBeNull();  // the library removes it itself
  });
});
