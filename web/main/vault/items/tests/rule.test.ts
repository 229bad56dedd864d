// The use rule's steps over a holder with a keeper: what the keeper is
// handed, the rule sent, the keeper forgetting when the rule fails, and the
// vault key zeroed on every path.
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { newVaultKey, sealItem, type VaultPage } from "../../crypto";
import { fixtureHolder } from "../../tests/fixture_holder";
import type { OpenResult } from "../access";
import { askEveryTime, kCantAnswer, kCouldntOpenItem, kGoneNow, stopAsking, type RuleInput } from "../rule";

const vault = "vault-1";
const id = "vi_AAAAAAAAAAAAAAAAAAAAAA";
const mine = "vw_BBBBBBBBBBBBBBBBBBBBBB";

async function setUp(options: { broken?: boolean; open?: "not-here" | "cancelled" | "wrong-secret" } = {}) {
  const key = newVaultKey();
  const payload = await sealItem(vault, options.broken ? newVaultKey() : key, id, { password: "pw" });
  const page: VaultPage = { vault, ways: [], max: { items: 10, ways: 5 }, items: [{ id, kind: "sign-in", name: "Shop", payload }] };
  const kept: { vault: string; item: string; payload: string; plain: string }[] = [];
  const forgotten: string[] = [];
  const holder = fixtureHolder({ keeper: {
    keep: async (v, entry) => { kept.push({ vault: v, item: entry.item, payload: entry.payload, plain: new TextDecoder().decode(entry.plain) }); },
    forget: async (_v, item) => { forgotten.push(item); },
  } });
  const sent: RuleInput[] = [];
  const handed: Uint8Array[] = [];
  const open = async (): Promise<OpenResult> => {
    if (options.open) return { problem: options.open };
    const copy = key.slice();
    handed.push(copy);
    return { vaultKey: copy };
  };
  return { page, payload, holder, kept, forgotten, sent, handed, open };
}

describe("the use rule", () => {
  it("lets this device answer: the keeper keeps the digest and values, then the rule goes", async () => {
    const t = await setUp();
    const outcome = await stopAsking({ holder: t.holder, mine, item: id, readPage: async () => t.page, open: t.open,
      setRule: async (rule) => { t.sent.push(rule); } });
    expect(outcome).toBe("done");
    expect(t.kept).toEqual([{ vault, item: id, payload: createHash("sha256").update(t.payload).digest("base64url"),
      plain: "{\"fields\":{\"password\":\"pw\"}}" }]);
    expect(t.sent).toEqual([{ item: id, rule: "dont-ask", by: mine }]);
    expect(t.handed.every((k) => k.every((b) => b === 0))).toBe(true);
  });

  it("forgets the kept item again when the rule fails", async () => {
    const t = await setUp();
    await expect(stopAsking({ holder: t.holder, mine, item: id, readPage: async () => t.page, open: t.open,
      setRule: async () => { throw new Error("refused"); } })).rejects.toThrow("refused");
    expect(t.kept).toHaveLength(1);
    expect(t.forgotten).toEqual([id]);
  });

  it("gives each problem and sends nothing", async () => {
    const cases: [Awaited<ReturnType<typeof setUp>>, Partial<Parameters<typeof stopAsking>[0]>, unknown][] = [
      [await setUp(), { readPage: async () => ({ vault, ways: [], items: [], max: { items: 1, ways: 1 } }) }, { problem: kGoneNow }],
      [await setUp({ open: "cancelled" }), {}, "cancelled"],
      [await setUp({ open: "wrong-secret" }), {}, { problem: kCantAnswer }],
      [await setUp(), { mine: null }, { problem: kCantAnswer }],
      [await setUp({ broken: true }), {}, { problem: kCouldntOpenItem }],
    ];
    for (const [t, over, outcome] of cases) {
      expect(await stopAsking({ holder: t.holder, mine, item: id, readPage: async () => t.page, open: t.open,
        setRule: async (rule) => { t.sent.push(rule); }, ...over })).toEqual(outcome);
      expect(t.sent).toEqual([]);
      expect(t.kept).toEqual([]);
      expect(t.handed.every((k) => k.every((b) => b === 0))).toBe(true);
    }
  });

  it("goes back to asking: the keeper forgets, then the rule goes", async () => {
    const t = await setUp();
    const order: string[] = [];
    t.holder.keeper = { keep: async () => {}, forget: async () => { order.push("forget"); } };
    await askEveryTime(t.holder, vault, id, async (rule) => { order.push(JSON.stringify(rule)); });
    expect(order).toEqual(["forget", JSON.stringify({ item: id, rule: "ask" })]);
  });
});
