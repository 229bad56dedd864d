import { describe, expect, it } from "vitest";
import { readVaultPage } from "../page";

describe("reading the vault page", () => {
  it("keeps well-formed records and drops the rest", () => {
    const page = readVaultPage({
      vault: "vlt_1", max: { items: 5, ways: -1 },
      items: [
        { id: "vi_a", kind: "card", name: "A", payload: "vi1.x", face: { brand: "Visa", last4: 4242, site: "s" }, places: [{ kind: "web", site: "s" }, 7], fields: ["number", 3], rule: "never" },
        { id: "vi_a", kind: "card", name: "again", payload: "vi1.y" },
        { id: "x_b", payload: "vi1.x" }, { id: "vi_c" }, null, "vi_d",
      ],
      ways: [{ id: "vw_a", kind: "device", label: "Mac", wrapped: "vk1.x" }, { id: "vw_b", kind: "device" }, { kind: "device", wrapped: "x" }],
    });
    expect(page.items).toEqual([{ id: "vi_a", kind: "card", name: "A", payload: "vi1.x", face: { brand: "Visa", site: "s" },
      places: [{ kind: "web", site: "s" }], fields: ["number"], ruleBy: null, createdAt: "", usedAt: null }]);
    expect(page.ways.map((w) => w.id)).toEqual(["vw_a"]);
    expect(page.max).toEqual({ items: 5, ways: 0 });
  });

  it("refuses what isn't a page", () => {
    for (const raw of [null, [], "page", { vault: "", items: [], ways: [] }, { vault: "v", items: {}, ways: [] }, { vault: "v", items: [] }, { vault: 1, items: [], ways: [] }]) {
      expect(() => readVaultPage(raw), JSON.stringify(raw)).toThrow("not a vault page");
    }
  });
});
