import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { base64url, bindings, newVaultKey, newWay, openSealed, publicKeys, sealItem, type VaultPage } from "../crypto";
import { approveUse, type VaultUse } from "../approve";
import { fixtureHolder } from "./fixture_holder";

const text = (b: Uint8Array | null) => (b ? new TextDecoder().decode(b) : null);
const agent = { secret: Uint8Array.from({ length: 32 }, (_, i) => i + 1), seed: Uint8Array.from({ length: 64 }, (_, i) => i + 9) };
const agentKeys = publicKeys(agent);

async function vault() {
  const holder = fixtureHolder();
  const key = newVaultKey();
  const secret = crypto.getRandomValues(new Uint8Array(32));
  holder.secrets.set("vw_mac0000000000000000", secret);
  holder.ways.set("vlt_1", "vw_mac0000000000000000");
  const item = async (id: string, kind: string, fields: Record<string, string>, extra = {}) =>
    ({ id, kind, name: id, payload: await sealItem("vlt_1", key, id, fields), ...extra });
  const page: VaultPage = {
    vault: "vlt_1",
    ways: [await newWay({ vault: "vlt_1", vaultKey: key, id: "vw_mac0000000000000000", kind: "device", label: "Vorn on Mac", secret })],
    items: [
      await item("vi_login00000000000000", "sign-in", { username: "ann", password: "pw" }),
      await item("vi_visa000000000000000", "card", { number: "4111", cvc: "123" }),
      await item("vi_amex000000000000000", "card", { number: "3782", cvc: "4321" }),
      await item("vi_pass000000000000000", "passkey", { key: "k" }),
      { id: "vi_broken0000000000000", kind: "sign-in", name: "Broken", payload: await sealItem("vlt_2", key, "vi_broken0000000000000", { password: "x" }) },
    ],
    max: { items: 100, ways: 21 },
  };
  return { holder, page };
}

const use = (item: string, more: Partial<VaultUse> = {}): VaultUse => ({
  use: "use_1", item, to: "computer:pc-7", place: "web:https://shop.example", vault: "vlt_1", recipient: base64url(agentKeys.public), ...more,
});

describe("approving a use", () => {
  it("seals the item to the agent's computer for this use, hybrid when it gives an ML-KEM key", async () => {
    const { holder, page } = await vault();
    for (const pq of [undefined, base64url(agentKeys.publicPq!)]) {
      const got = await approveUse({ holder, page, use: use("vi_login00000000000000", pq ? { recipientPq: pq } : {}) });
      if (!("content" in got)) throw new Error(JSON.stringify(got));
      expect(got.content.sealed.slice(0, 4)).toBe(pq ? "vs2." : "vs1.");
      expect(got.content.item).toBeUndefined();
      const opened = await openSealed(got.content.sealed, agent, bindings.use("use_1", "vi_login00000000000000", "computer:pc-7", "web:https://shop.example"));
      expect(JSON.parse(text(opened)!)).toEqual({ fields: { username: "ann", password: "pw" } });
    }
    expect(holder.calls.filter((c) => c.startsWith("secretOf"))).toHaveLength(2);
  });

  it("rewrites the use to another card picked in its place", async () => {
    const { holder, page } = await vault();
    const got = await approveUse({ holder, page, use: use("vi_visa000000000000000"), pick: "vi_amex000000000000000" });
    if (!("content" in got)) throw new Error(JSON.stringify(got));
    expect(got.content.item).toBe("vi_amex000000000000000");
    const opened = await openSealed(got.content.sealed, agent, bindings.use("use_1", "vi_amex000000000000000", "computer:pc-7", "web:https://shop.example"));
    expect(JSON.parse(text(opened)!).fields.number).toBe("3782");
    const same = await approveUse({ holder, page, use: use("vi_visa000000000000000"), pick: "vi_visa000000000000000" });
    expect(same).toEqual({ content: { sealed: expect.stringMatching(/^vs1\./) } });
  });

  it("refuses with the problem texts", async () => {
    const { holder, page } = await vault();
    const zero = base64url(new Uint8Array(32));
    const cases: [string, Parameters<typeof approveUse>[0], string][] = [
      ["asked item gone", { holder, page, use: use("vi_gone000000000000000") }, "That sign-in isn't in your vault any more."],
      ["a sign-in for a card", { holder, page, use: use("vi_visa000000000000000"), pick: "vi_login00000000000000" }, "Only a card can go in place of a card."],
      ["a card for a sign-in", { holder, page, use: use("vi_login00000000000000"), pick: "vi_visa000000000000000" }, "Only a card can go in place of a card."],
      ["picked card gone", { holder, page, use: use("vi_visa000000000000000"), pick: "vi_gone000000000000000" }, "That card isn't in your vault any more."],
      ["another vault", { holder, page, use: use("vi_login00000000000000", { vault: "vlt_9" }) }, "This is for another account's vault. Switch to it to approve."],
      ["a passkey", { holder, page, use: use("vi_pass000000000000000") }, "That's a passkey. Vorn can't use passkeys yet, so this phone won't send it."],
      ["zero recipient", { holder, page, use: use("vi_login00000000000000", { recipient: zero }) }, "Vorn's computer didn't say where to send it. Ask Vorn to try again."],
      ["short recipient", { holder, page, use: use("vi_login00000000000000", { recipient: "AAAA" }) }, "Vorn's computer didn't say where to send it. Ask Vorn to try again."],
      ["ML-KEM key of 1183", { holder, page, use: use("vi_login00000000000000", { recipientPq: base64url(agentKeys.publicPq!.subarray(1)) }) }, "Vorn's computer didn't say where to send it. Ask Vorn to try again."],
      ["item that doesn't open", { holder, page, use: use("vi_broken0000000000000") }, "Your vault couldn't open this sign-in. Ask Vorn to try again."],
      ["not open here", { holder: Object.assign(fixtureHolder(), {}), page, use: use("vi_login00000000000000") }, "This device can't open your vault yet. Open Vault to set it up here."],
    ];
    for (const [name, asked, problem] of cases) expect(await approveUse(asked), name).toEqual({ problem });

    holder.secrets.set("vw_mac0000000000000000", new Uint8Array(32).fill(7));
    expect(await approveUse({ holder, page, use: use("vi_login00000000000000") })).toEqual({ problem: "Your vault didn't open on this device. Try again." });
    holder.secrets.delete("vw_mac0000000000000000");
    expect(await approveUse({ holder, page, use: use("vi_login00000000000000") })).toEqual({ cancelled: true });
  });

  it("keeps the item and sends the rule when asked to stop asking, and forgets it when the rule fails", async () => {
    const kept: string[] = [];
    const base = await vault();
    const holder = Object.assign(base.holder, { keeper: {
      keep: async (_v: string, k: { item: string; payload: string; plain: Uint8Array }) => { kept.push(`keep ${k.item} ${k.payload} ${text(k.plain)}`); },
      forget: async (_v: string, item: string) => { kept.push(`forget ${item}`); },
    } });
    const rules: unknown[] = [];
    const ok = await approveUse({ holder, page: base.page, use: use("vi_login00000000000000"), stopAsking: true, setRule: async (r) => { rules.push(r); } });
    expect("content" in ok).toBe(true);
    expect(rules).toEqual([{ item: "vi_login00000000000000", rule: "dont-ask", by: "vw_mac0000000000000000" }]);
    const digest = createHash("sha256").update(base.page.items[0]!.payload).digest("base64url");
    expect(kept).toEqual([`keep vi_login00000000000000 ${digest} {"fields":{"username":"ann","password":"pw"}}`]);
    await approveUse({ holder, page: base.page, use: use("vi_login00000000000000"), stopAsking: true, setRule: () => Promise.reject(new Error("no")) });
    await new Promise((r) => setTimeout(r, 0));
    expect(kept.at(-1)).toBe("forget vi_login00000000000000");
  });
});
