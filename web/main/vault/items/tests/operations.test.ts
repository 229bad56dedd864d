// Sealing new items, opening them, the change an edit sends and the keeper's
// entry, with the plain bytes zeroed on the way.
import { createHash } from "node:crypto";
import { afterEach, describe, expect, it } from "vitest";
import { newVaultKey, openItem, sealItem, wipeValues } from "../../crypto";
import { dirtySecrets, useSystemRandom } from "../../crypto/tests/fixed_random";
import { itemChange, keeperEntry, newItem, openValues } from "../operations";

const vault = "vault-1";
const text = (values: Map<string, Uint8Array> | null) =>
  values === null ? null : Object.fromEntries([...values].map(([k, v]) => [k, new TextDecoder().decode(v)]));

afterEach(() => useSystemRandom());

describe("new items", () => {
  it("seals the non-empty values under a fresh identifier, zeroing the plain bytes", async () => {
    const vaultKey = newVaultKey();
    const { result, dirty, seen } = await dirtySecrets(() => newItem({ vault, vaultKey, kind: "sign-in", name: "Shop",
      site: "https://shop.com", values: { username: "ann", password: "pa\"ss", totp: "" } }));
    const record = result as Awaited<ReturnType<typeof newItem>>;
    expect(seen).toBeGreaterThan(0);
    expect(dirty).toBe(0);
    expect(record).toMatchObject({ kind: "sign-in", name: "Shop", places: [{ kind: "web", site: "https://shop.com" }],
      fields: ["username", "password"], face: { username: "ann" } });
    expect(record.id).toMatch(/^vi_[A-Za-z0-9_-]{22}$/);
    expect(record.payload.startsWith("vi1.")).toBe(true);
    const opened = await openItem(vault, vaultKey, record);
    expect(text(opened)).toEqual({ username: "ann", password: "pa\"ss" });
    wipeValues(opened);
    // Bound to its own identifier.
    expect(await openItem(vault, vaultKey, { ...record, id: "vi_BBBBBBBBBBBBBBBBBBBBBB" })).toBeNull();
    const second = await newItem({ vault, vaultKey, kind: "card", name: "Visa", values: { number: "4242424242424242" } });
    expect(second.id).not.toBe(record.id);
    expect(second.places).toEqual([]);
    expect(second.face).toEqual({ brand: "Visa", last4: "4242" });
  });

  it("opens values as text, or nothing when they don't open", async () => {
    const key = newVaultKey();
    const item = { id: "vi_AAAAAAAAAAAAAAAAAAAAAA", payload: await sealItem(vault, key, "vi_AAAAAAAAAAAAAAAAAAAAAA", { pin: "1 2" }) };
    expect(await openValues(vault, key, item)).toEqual({ pin: "1 2" });
    expect(await openValues(vault, newVaultKey(), item)).toBeNull();
    expect(await openValues("vault-2", key, item)).toBeNull();
    expect(await openValues(vault, key, { ...item, payload: "vi1.short" })).toBeNull();
    expect(await openValues(vault, key, { ...item, payload: "not sealed" })).toBeNull();
  });
});

describe("changing an item", () => {
  const key = newVaultKey();
  const item = { id: "vi_AAAAAAAAAAAAAAAAAAAAAA", kind: "passkey", name: "Shop", fields: ["rp_id"],
    face: { site: "shop.com", username: "ann" }, payload: "vi1.x" };

  it("sends only a changed name without values or key", async () => {
    expect(await itemChange({ vault, item, name: " Shop " })).toEqual({ item: item.id });
    expect(await itemChange({ vault, item, name: " Shop 2 " })).toEqual({ item: item.id, name: "Shop 2" });
    expect(await itemChange({ vault, item, name: "Shop", values: { rp_id: "x.com" } })).toEqual({ item: item.id });
  });

  it("reseals values under the same identifier, a passkey keeping its face's username", async () => {
    const change = await itemChange({ vault, vaultKey: key, item, name: "Shop", values: { rp_id: "new.com", user_handle: "" } });
    expect(change).toMatchObject({ item: item.id, fields: ["rp_id"], face: { site: "new.com", username: "ann" } });
    expect(change.name).toBeUndefined();
    const opened = await openItem(vault, key, { id: item.id, payload: change.payload! });
    expect(text(opened)).toEqual({ rp_id: "new.com" });
    wipeValues(opened);
  });

  it("hands a keeper the digest of the payload and the plain values", async () => {
    const payload = "vi1.SOMESEALEDTEXT";
    const entry = await keeperEntry({ id: item.id, payload }, { password: "pw", pin: "" });
    expect(entry.item).toBe(item.id);
    expect(entry.payload).toBe(createHash("sha256").update(payload).digest("base64url"));
    expect(new TextDecoder().decode(entry.plain)).toBe("{\"fields\":{\"password\":\"pw\"}}");
  });
});
