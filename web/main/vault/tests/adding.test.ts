import { describe, expect, it } from "vitest";
import { bindings, newVaultKey, sealTo, unwrapVaultKey, vaultTestHooks, type VaultPage } from "../crypto";
import { AddingByCode, kCodeLife, kCodeReadEvery } from "../adding";
import { fixtureHolder } from "./fixture_holder";
import { fromBase64url } from "../crypto";

// A phone: reads the code, seals the vault key to it and adds the "adding" way.
async function phoneAnswers(page: VaultPage, code: string, vaultKey: Uint8Array<ArrayBuffer>, as: Uint8Array = vaultKey) {
  const [word, version, way, publicKey] = code.split(":").map(decodeURIComponent);
  expect([word, version]).toEqual(["vornvault", "1"]);
  page.ways.push({ id: way!, kind: "adding", label: "Phone", wrapped: await sealTo(fromBase64url(publicKey!)!, as as Uint8Array<ArrayBuffer>, bindings.adding(page.vault, way!)) });
  void vaultKey;
}

function flow(options: { fail?: boolean } = {}) {
  let clock = 1_000_000;
  const page: VaultPage = { vault: "vlt_1", items: [], ways: [{ id: "vw_phone000000000000000", kind: "passkey", label: "Phone", wrapped: "vk1.x" }], max: { items: 10, ways: 21 } };
  const holder = fixtureHolder();
  const added: unknown[] = [];
  const reads: number[] = [];
  const adding = new AddingByCode({
    holder, vault: "vlt_1", now: () => clock, changed: () => {},
    read: async () => { reads.push(clock); return structuredClone(page); },
    addWay: async (way) => { if (options.fail) throw new Error("refused"); added.push(way); },
  });
  return { adding, page, holder, added, reads, advance: (ms: number) => { clock += ms; } };
}

describe("adding this device by a code", () => {
  it("goes gone at exactly 15 minutes though the page is read every 2 seconds", async () => {
    const { adding, reads, advance } = flow();
    for (let t = 0; t < kCodeLife - kCodeReadEvery; t += kCodeReadEvery) {
      advance(kCodeReadEvery);
      await adding.tick();
    }
    expect(adding.step).toBe("code");
    advance(kCodeReadEvery - 1);
    await adding.tick();
    expect(adding.step).toBe("code");
    advance(1);
    await adding.tick();
    expect(adding.step).toBe("gone");
    expect(reads.length).toBe(kCodeLife / kCodeReadEvery);
  });

  it("takes the vault key from the phone's adding way and saves it under a new way of this device", async () => {
    const { adding, page, holder, added, advance } = flow();
    const key = newVaultKey();
    await adding.tick();
    expect(adding.step).toBe("code");
    await phoneAnswers(page, adding.code, key);
    advance(kCodeReadEvery);
    await adding.tick();
    expect(adding.step).toBe("save");

    holder.next.push({ again: "second" });
    await adding.save(page);
    expect(adding.step).toBe("save");
    expect(adding.again).toBe("second");
    holder.next.push({ problem: "cancelled" });
    await adding.save(page);
    expect(adding.step).toBe("save");
    await adding.save(page);
    expect(adding.step).toBe("done");
    const way = added[0] as { id: string; kind: string; label: string; wrapped: string; replaces: string };
    expect(way).toMatchObject({ kind: "device", label: "Vorn on Mac", replaces: adding.code.split(":")[2] });
    expect(holder.ways.get("vlt_1")).toBe(way.id);
    expect(await unwrapVaultKey("vlt_1", way, holder.secrets.get(way.id) as Uint8Array<ArrayBuffer>)).toEqual(key);
  });

  it("is gone when the way doesn't open with its key pair, unable when the holder can't keep one", async () => {
    const other = flow();
    await phoneAnswers(other.page, other.adding.code, newVaultKey(), new Uint8Array(31));
    await other.adding.tick();
    expect(other.adding.step).toBe("gone");

    const wrongKind = flow();
    wrongKind.page.ways.push({ id: wrongKind.adding.code.split(":")[2]!, kind: "device", label: "x", wrapped: "vk1.x" });
    await wrongKind.adding.tick();
    expect(wrongKind.adding.step).toBe("gone");

    const unable = flow();
    await phoneAnswers(unable.page, unable.adding.code, newVaultKey());
    await unable.adding.tick();
    unable.holder.next.push({ problem: "unable" });
    await unable.adding.save(unable.page);
    expect(unable.adding.step).toBe("unable");
  });

  it("forgets the new way when the service refuses it", async () => {
    const { adding, page, holder } = flow({ fail: true });
    await phoneAnswers(page, adding.code, newVaultKey());
    await adding.tick();
    await adding.save(page);
    expect(adding.step).toBe("save");
    expect(adding.failed).toBeInstanceOf(Error);
    const made = holder.calls.find((c) => c.startsWith("newSecret"))!.split(" ")[1];
    expect(holder.calls).toContain(`forgetWay ${made}`);
    expect(holder.ways.has("vlt_1")).toBe(false);
  });

  it("starts again with a new key pair and zeroes the old", async () => {
    const seen: Uint8Array[] = [];
    vaultTestHooks.watchSecrets((b) => seen.push(b));
    try {
      const { adding } = flow();
      const first = adding.code;
      const firstPair = seen.filter((b) => b.length === 32 || b.length === 64).slice(0, 2);
      expect(firstPair.every((b) => b.some((x) => x !== 0))).toBe(true);
      adding.fresh();
      expect(adding.code).not.toBe(first);
      expect(adding.code.split(":")[3]).not.toBe(first.split(":")[3]);
      expect(firstPair.every((b) => b.every((x) => x === 0))).toBe(true);
      adding.drop();
      expect(seen.every((b) => b.every((x) => x === 0))).toBe(true);
    } finally {
      vaultTestHooks.watchSecrets(null);
    }
  });
});
