import { describe, expect, it } from "vitest";
import { macVaultHolder, type HolderCommands } from "../holder";

function commands(over: Partial<HolderCommands> = {}): HolderCommands & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    vaultSecret: async (way, reason) => { calls.push(`secret ${way} ${reason}`); return "c2VjcmV0"; },
    vaultSecretNew: async (way) => { calls.push(`new ${way}`); return null; },
    vaultSecretForget: async (way) => { calls.push(`forget ${way}`); return null; },
    vaultExportPick: async () => null,
    vaultExportRemove: async () => null,
    vaultExchangeTake: async () => "{}",
    ...over,
  };
}

function storage(failing = false): Storage {
  const map = new Map<string, string>();
  const fail = () => { if (failing) throw new Error("storage"); };
  return {
    getItem: (k) => { fail(); return map.get(k) ?? null; },
    setItem: (k, v) => { fail(); map.set(k, v); },
    removeItem: (k) => { fail(); map.delete(k); },
    clear: () => map.clear(), key: () => null, get length() { return map.size; },
  };
}

const page = { vault: "vlt_1", items: [], ways: [], max: { items: 1, ways: 1 } };
const device = (id: string) => ({ id, kind: "device", label: "", wrapped: "" });

describe("the Mac's vault holder", () => {
  it("keeps this device's way under the vault's key; a storage failure reads as none", () => {
    const kept = storage();
    const c = commands();
    const holder = macVaultHolder(c, () => kept);
    expect(holder.myWay("vlt_1")).toBeNull();
    holder.keepWay("vlt_1", "vw_a");
    expect(kept.getItem("vorn.vault.way.vlt_1")).toBe("vw_a");
    expect(holder.myWay("vlt_1")).toBe("vw_a");
    holder.forgetWay("vlt_1", "vw_a");
    expect(holder.myWay("vlt_1")).toBeNull();
    expect(c.calls).toEqual(["forget vw_a"]);
    const broken = macVaultHolder(commands(), () => storage(true));
    expect(broken.myWay("vlt_1")).toBeNull();
    expect(() => broken.forgetWay("vlt_1")).not.toThrow();
  });

  it("reads a device way's secret with its reason, and none for other ways or a failure", async () => {
    const c = commands();
    const holder = macVaultHolder(c, () => storage());
    expect(new TextDecoder().decode((await holder.secretOf(device("vw_a")))!)).toBe("secret");
    expect(c.calls).toEqual(["secret vw_a open your vault"]);
    expect(await holder.secretOf({ ...device("vw_b"), kind: "passkey" })).toBeNull();
    expect(await macVaultHolder(commands({ vaultSecret: () => Promise.reject(new Error("no")) }), () => storage()).secretOf(device("vw_a"))).toBeNull();
    expect(await macVaultHolder(commands({ vaultSecret: async () => "not base64url!" }), () => storage()).secretOf(device("vw_a"))).toBeNull();
  });

  it("makes a new secret, or says cancelled or unable as the command failed", async () => {
    const cases: [string, Partial<HolderCommands>, unknown, string[]][] = [
      ["made", {}, "secret", ["new vw_n", "secret vw_n open your vault"]],
      ["cancelled", { vaultSecretNew: () => Promise.reject({ problem: "cancelled" }) }, { problem: "cancelled" }, []],
      ["unable", { vaultSecretNew: () => Promise.reject({ problem: "unable", code: 0 }) }, { problem: "unable" }, []],
      ["missing", { vaultSecretNew: () => Promise.reject({ problem: "missing" }) }, { problem: "unable" }, []],
      ["no secret after", { vaultSecret: () => Promise.reject(new Error("gone")) }, { problem: "cancelled" }, ["new vw_n", "forget vw_n"]],
    ];
    for (const [name, over, expected, calls] of cases) {
      const c = commands(over);
      const got = await macVaultHolder(c, () => storage()).newSecret({ page, id: "vw_n" });
      await new Promise((r) => setTimeout(r, 0));
      expect("secret" in got ? new TextDecoder().decode(got.secret) : got, name).toEqual(expected);
      expect(c.calls.filter((x) => !x.startsWith("secret") || name === "made"), name).toEqual(calls);
    }
  });

  it("says the exchange's own text when it fails with one", async () => {
    const take = (error: unknown) => macVaultHolder(commands({ vaultExchangeTake: () => Promise.reject(error) }), () => storage()).exchange.take();
    await expect(take("Nothing was exported to Vorn.")).rejects.toThrow("Nothing was exported to Vorn.");
    await expect(take({ problem: "x" })).rejects.toThrow("They didn't come across. Try again from Passwords.");
  });
});
