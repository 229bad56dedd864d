import { afterEach, describe, expect, it } from "vitest";
import { readStored, writeStored } from "../storage";

class MemoryStorage {
  items = new Map<string, string>();
  getItem(key: string) { return this.items.get(key) ?? null; }
  setItem(key: string, value: string) { this.items.set(key, value); }
  removeItem(key: string) { this.items.delete(key); }
}

class ThrowingStorage {
  getItem(): string | null { throw new Error("SecurityError"); }
  setItem(): void { throw new Error("QuotaExceededError"); }
  removeItem(): void { throw new Error("SecurityError"); }
}

function place(name: "localStorage" | "sessionStorage", value: unknown | "throw") {
  Object.defineProperty(globalThis, name, {
    configurable: true,
    get: () => {
      if (value === "throw") throw new Error("access denied");
      return value;
    },
  });
}

afterEach(() => {
  delete (globalThis as Record<string, unknown>).localStorage;
  delete (globalThis as Record<string, unknown>).sessionStorage;
});

describe("page storage", () => {
  it("puts every key under vorn.", () => {
    const local = new MemoryStorage();
    place("localStorage", local);
    writeStored("sidebar.open", "1");
    expect([...local.items]).toEqual([["vorn.sidebar.open", "1"]]);
    expect(readStored("sidebar.open")).toBe("1");
    writeStored("sidebar.open", null);
    expect(local.items.size).toBe(0);
  });

  it("keeps session keys apart from local ones", () => {
    const local = new MemoryStorage();
    const session = new MemoryStorage();
    place("localStorage", local);
    place("sessionStorage", session);
    writeStored("draft", "hello", "session");
    expect(local.items.size).toBe(0);
    expect(session.items.get("vorn.draft")).toBe("hello");
  });

  it.each([
    ["a storage that throws on every call", new ThrowingStorage()],
    ["a storage that cannot be reached", "throw"],
    ["no storage at all", undefined],
  ])("reads nothing and drops writes with %s", (_, storage) => {
    place("localStorage", storage);
    expect(() => writeStored("k", "v")).not.toThrow();
    expect(() => writeStored("k", null)).not.toThrow();
    expect(readStored("k")).toBeNull();
  });
});
