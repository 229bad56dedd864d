// Sealing chosen candidates in batches of 50 before anything is sent, the
// vault key zeroed after, and sending with a failure part way.
import { afterEach, describe, expect, it, vi } from "vitest";
import { newVaultKey, openItem, wipeValues } from "../../crypto";
import { sealBatches, sendBatches, type SealedBatch } from "../batches";
import type { Candidate } from "../candidates";

const vault = "vault-1";
const candidates = (n: number): Candidate[] => Array.from({ length: n }, (_, at) => ({
  line: at + 1, duplicate: null, kind: "sign-in", name: at < 2 ? "Shop" : `Site ${at}`, detail: `u${at}`, site: "",
  hasCode: at % 3 === 0, values: { username: `u${at}`, password: `p${at}` }, face: { username: `u${at}` },
  ...(at === 5 ? { place: "https://five.com" } : {}) }));

afterEach(() => vi.restoreAllMocks());

describe("sealing and sending", () => {
  it("seals 120 chosen as 50, 50 and 20 before the first request, and zeroes the vault key", async () => {
    const vaultKey = newVaultKey();
    const kept = vaultKey.slice();
    const encrypt = vi.spyOn(crypto.subtle, "encrypt");
    const chosen = candidates(120);
    const batches = await sealBatches({ vault, vaultKey, candidates: chosen, items: [{ name: "site 7" }] });
    expect(vaultKey.every((b) => b === 0)).toBe(true);
    expect(batches.map((b) => b.items.length)).toEqual([50, 50, 20]);
    expect(batches.map((b) => b.lines)).toEqual([[...Array(50).keys()].map((i) => i + 1), [...Array(50).keys()].map((i) => i + 51),
      [...Array(20).keys()].map((i) => i + 101)]);
    const sealedAtFirstSend: number[] = [];
    await sendBatches(batches, chosen, async () => { sealedAtFirstSend.push(encrypt.mock.calls.length); }, () => null);
    expect(sealedAtFirstSend).toEqual([120, 120, 120]);
    const [first] = batches;
    expect(first!.items.slice(0, 2).map((i) => i.name)).toEqual(["Shop (u0)", "Shop (u1)"]);
    expect(first!.items[7]!.name).toBe("Site 7 (u7)");
    expect(first!.items[5]!.places).toEqual([{ kind: "web", site: "https://five.com" }]);
    const opened = await openItem(vault, kept, first!.items[3]!);
    expect(opened && Object.fromEntries([...opened].map(([k, v]) => [k, new TextDecoder().decode(v)])))
      .toEqual({ username: "u3", password: "p3" });
    wipeValues(opened);
  });

  it("cuts at 50: 50 make one batch, 51 two", async () => {
    for (const [n, sizes] of [[1, [1]], [50, [50]], [51, [50, 1]], [100, [50, 50]]] as const) {
      const batches = await sealBatches({ vault, vaultKey: newVaultKey(), candidates: candidates(n), items: [] });
      expect(batches.map((b) => b.items.length)).toEqual(sizes);
    }
  });

  it("zeroes the vault key when sealing fails", async () => {
    const vaultKey = newVaultKey();
    vi.spyOn(crypto.subtle, "encrypt").mockRejectedValueOnce(new Error("no"));
    await expect(sealBatches({ vault, vaultKey, candidates: candidates(3), items: [] })).rejects.toThrow("no");
    expect(vaultKey.every((b) => b === 0)).toBe(true);
  });

  it("keeps the batches before a failure and says how many went", async () => {
    const chosen = candidates(120);
    const batches: SealedBatch[] = [0, 50, 100].map((from) => ({
      items: [], lines: chosen.slice(from, from + 50).map((c) => c.line) }));
    for (const b of batches) b.items.push(...b.lines.map(() => ({} as never)));
    const failing = (at: number) => {
      let n = 0;
      return async () => { if (n++ === at) throw new Error("busy"); };
    };
    const progress: number[] = [];
    const second = await sendBatches(batches, chosen, failing(1), () => "The vault is busy.", (d) => progress.push(d));
    expect(second).toEqual({ added: batches[0]!.lines, codes: 17, problem: "Added 50 of 120. The vault is busy." });
    expect(progress).toEqual([50]);
    expect((await sendBatches(batches, chosen, failing(2), () => null)).problem)
      .toBe("Added 100 of 120. The rest didn't go through. Try again.");
    expect((await sendBatches(batches, chosen, failing(0), () => "Nope.")).problem).toBe("Nope.");
    expect((await sendBatches(batches, chosen, failing(0), () => null))).toEqual({ added: [], codes: 0, problem: "Couldn't add them. Try again." });
    expect(await sendBatches(batches, chosen, failing(9), () => null)).toMatchObject({ problem: null, codes: 40 });
  });
});
