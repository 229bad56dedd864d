import { describe, expect, it } from "vitest";
import type { ItemRecord, VaultPage } from "../crypto";
import { byName, dayText, joinedAnd, matches, vaultCardLine } from "../texts";

const item = (name: string, kind = "sign-in", face: Record<string, string> = {}): ItemRecord => ({ id: `vi_${name}`, kind, name, payload: "vi1.", face });
const page = (items: ItemRecord[]): VaultPage => ({ vault: "vlt", items, ways: [], max: { items: 10, ways: 10 } });

describe("the vault's texts", () => {
  it("sorts by name ignoring case and accents, ties by the plain comparison", () => {
    const names = ["Zebra", "émile", "apple", "Émile", "Apple", "ångström", "bank"];
    expect(names.map((n) => item(n)).sort(byName).map((i) => i.name)).toEqual(["ångström", "Apple", "apple", "bank", "Émile", "émile", "Zebra"]);
  });

  it("finds every word in the name, username, brand, last 4 and site", () => {
    const card = item("Work card", "card", { brand: "Visa", last4: "4242" });
    const login = item("Bank", "sign-in", { username: "Robin@Mail.test", site: "bank.example" });
    const cases: [string, ItemRecord, boolean][] = [
      ["visa 4242", card, true], ["work VISA", card, true], ["4243", card, false], ["robin@mail", login, true],
      ["bank.example robin", login, true], ["bank card", login, false], ["", login, true], ["  ", card, true],
    ];
    for (const [query, it, found] of cases) expect(matches(it, query), query).toBe(found);
  });

  it("says the vault card's line by state and counts", () => {
    const cases: [Parameters<typeof vaultCardLine>[0], VaultPage | undefined, string][] = [
      [null, undefined, "Secrets Vorn uses when you approve"],
      ["none", page([]), "Not set up"],
      ["elsewhere", page([]), "Can't open it on this Mac"],
      ["no_holder", page([]), "Can't open it on this Mac"],
      ["open", page([]), "Nothing saved yet"],
      ["open", page([item("a"), item("b", "card"), item("c", "odd"), item("d", "secret"), item("e", "sign-in")]), "2 sign-ins, 1 card, 2 other things"],
      ["open", page([item("p", "passkey"), item("q", "passkey"), item("r", "secret")]), "2 passkeys, 1 other thing"],
    ];
    for (const [state, p, line] of cases) expect(vaultCardLine(state, p, "on this Mac")).toBe(line);
  });

  it("names days and joins labels", () => {
    const now = new Date(2026, 11, 28, 10);
    expect(dayText(new Date(2026, 11, 28, 0, 1).toISOString(), now)).toBe("Today");
    expect(dayText(new Date(2026, 11, 27, 23, 59).toISOString(), now)).toBe("Yesterday");
    expect(dayText(new Date(2026, 11, 26, 12).toISOString(), now)).toBe("26 Dec");
    expect([[], ["A"], ["A", "B"], ["A", "B", "C"]].map(joinedAnd)).toEqual(["", "A", "A and B", "A, B and C"]);
  });
});
