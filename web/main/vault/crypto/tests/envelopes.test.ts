import { createCipheriv, hkdfSync } from "node:crypto";
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import {
  base64url, bindings, fromBase64url, openItem, openItemBytes, openSealed, publicKeys, sealItem, sealItemBytes, sealTo,
  unwrapUnder, unwrapVaultKey, utf8, wipe, wrapUnder, wrapVaultKey, type Binding,
} from "..";
import { useFixedRandom, useSystemRandom } from "./fixed_random";

const labels = JSON.parse(readFileSync(new URL("../../../../../infra/vault-crypto/labels.json", import.meta.url), "utf8")) as Record<string, string>;
const bytes = (n: number, from = 0) => Uint8Array.from({ length: n }, (_, i) => (from + i) & 0xff);
const text = (b: Uint8Array | null) => (b ? new TextDecoder().decode(b) : null);
const body = (envelope: string) => fromBase64url(envelope.slice(4))!;
const rewritten = (envelope: string, change: (b: Uint8Array) => Uint8Array) => envelope.slice(0, 4) + base64url(change(body(envelope)));

afterEach(useSystemRandom);

// Node's own HKDF and AES-GCM, as an outside maker of the symmetric envelopes.
function nodeEnvelope(prefix: string, ikm: Uint8Array, salt: Uint8Array, label: string, nonce: Uint8Array, aad: string, plain: Uint8Array): string {
  const key = Buffer.from(hkdfSync("sha256", ikm, salt, label, 32));
  const cipher = createCipheriv("aes-256-gcm", key, nonce);
  cipher.setAAD(Buffer.from(aad, "utf8"));
  const out = Buffer.concat([nonce, cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
  return prefix + out.toString("base64url");
}

describe("the wrapped vault key and the item envelope", () => {
  const vault = "vlt_1";
  const way = "vw_aaaaaaaaaaaaaaaaaaaaaa";
  const secret = bytes(32, 100);
  const vaultKey = bytes(32, 200);

  it("are what Node's own HKDF and AES-GCM make of the same inputs", async () => {
    useFixedRandom(5);
    const wrapped = await wrapVaultKey(vault, vaultKey, way, secret);
    expect(wrapped).toBe(nodeEnvelope("vk1.", secret, utf8(way), labels.hkdf_wrap!, bytes(12).map((_, i) => (5 + 7 * i) & 0xff),
      `${labels.binding_wrapping}\n${vault}\n${way}`, vaultKey));
    expect(body(wrapped).length).toBe(60);

    useFixedRandom(9);
    const payload = await sealItem(vault, vaultKey, "vi_item1111111111111111", { password: "p\"w\n€", username: "ann", empty: "" });
    const plain = utf8('{"fields":{"password":"p\\"w\\u000a€","username":"ann"}}');
    expect(payload).toBe(nodeEnvelope("vi1.", vaultKey, new Uint8Array(0), labels.hkdf_item!, bytes(12).map((_, i) => (9 + 7 * i) & 0xff),
      `${labels.binding_item}\n${vault}\nvi_item1111111111111111`, plain));
  });

  it("open only with the same key, binding and bytes", async () => {
    const wrapped = await wrapVaultKey(vault, vaultKey, way, secret);
    expect(await unwrapVaultKey(vault, { id: way, wrapped }, secret)).toEqual(vaultKey);
    const item = { id: "vi_item1111111111111111", payload: await sealItem(vault, vaultKey, "vi_item1111111111111111", { a: "1" }) };
    expect(text((await openItem(vault, vaultKey, item))!.get("a")!)).toBe("1");

    const other = bytes(32, 1);
    const cases: [string, () => Promise<unknown>][] = [
      ["wrap: tampered byte", () => unwrapVaultKey(vault, { id: way, wrapped: rewritten(wrapped, (b) => { b[20]! ^= 1; return b; }) }, secret)],
      ["wrap: other vault", () => unwrapVaultKey("vlt_2", { id: way, wrapped }, secret)],
      ["wrap: other way", () => unwrapVaultKey(vault, { id: "vw_bbbbbbbbbbbbbbbbbbbbbb", wrapped }, secret)],
      ["wrap: wrong secret", () => unwrapVaultKey(vault, { id: way, wrapped }, other)],
      ["wrap: 27 bytes", () => unwrapVaultKey(vault, { id: way, wrapped: "vk1." + base64url(body(wrapped).subarray(0, 27)) }, secret)],
      ["wrap: no prefix", () => unwrapVaultKey(vault, { id: way, wrapped: wrapped.slice(4) }, secret)],
      ["wrap: padded", () => unwrapVaultKey(vault, { id: way, wrapped: wrapped + "=" }, secret)],
      ["item: tampered byte", () => openItem(vault, vaultKey, { ...item, payload: rewritten(item.payload, (b) => { b[b.length - 1]! ^= 0x80; return b; }) })],
      ["item: other vault", () => openItem("vlt_2", vaultKey, item)],
      ["item: other item id", () => openItem(vault, vaultKey, { ...item, id: "vi_item2222222222222222" })],
      ["item: wrong key", () => openItem(vault, other, item)],
      ["item: 27 bytes", () => openItem(vault, vaultKey, { ...item, payload: "vi1." + base64url(body(item.payload).subarray(0, 27)) })],
    ];
    for (const [name, run] of cases) expect(await run(), name).toBeNull();
  });

  it("opens a 28-byte envelope as far as its tag, and not a 27-byte one", async () => {
    // An empty plain text seals to exactly the least length: nonce and tag.
    const empty = await sealItemBytes(bindings.item(vault, "vi_x111111111111111"), vaultKey, new Uint8Array(0));
    expect(body(empty).length).toBe(28);
    expect(await openItemBytes(bindings.item(vault, "vi_x111111111111111"), vaultKey, empty)).toEqual(new Uint8Array(0));
    expect(await openItemBytes(bindings.item(vault, "vi_x111111111111111"), vaultKey, "vi1." + base64url(body(empty).subarray(0, 27)))).toBeNull();
  });
});

describe("sealed texts", () => {
  const pair = { secret: bytes(32, 40), seed: bytes(64, 80) };
  const keys = publicKeys(pair);
  const use = bindings.use("use_1", "vi_item1111111111111111", "computer:pc-7", "web:https://bank.example");
  const plain = utf8('{"fields":{"password":"hunter2"}}');

  it("seal and open as vs1 and vs2, at their least lengths", async () => {
    const v1 = await sealTo(keys.public, plain, use);
    const v2 = await sealTo(keys.public, plain, use, keys.publicPq!);
    expect(v1.startsWith("vs1.") && v2.startsWith("vs2.")).toBe(true);
    expect(body(v1).length).toBe(60 + plain.length);
    expect(body(v2).length).toBe(1148 + plain.length);
    expect(text(await openSealed(v1, pair, use))).toBe(text(plain));
    expect(text(await openSealed(v2, pair, use))).toBe(text(plain));

    const emptyV1 = await sealTo(keys.public, new Uint8Array(0), use);
    const emptyV2 = await sealTo(keys.public, new Uint8Array(0), use, keys.publicPq!);
    expect(await openSealed(emptyV1, pair, use)).toEqual(new Uint8Array(0));
    expect(await openSealed(emptyV2, pair, use)).toEqual(new Uint8Array(0));
    const short = (t: string) => t.slice(0, 4) + base64url(body(t).subarray(0, body(t).length - 1));
    expect(await openSealed(short(emptyV1), pair, use)).toBeNull();
    expect(await openSealed(short(emptyV2), pair, use)).toBeNull();
  });

  it("don't open when anything differs", async () => {
    const v1 = await sealTo(keys.public, plain, use);
    const v2 = await sealTo(keys.public, plain, use, keys.publicPq!);
    const flip = (t: string, at: number) => rewritten(t, (b) => { b[at]! ^= 1; return b; });
    const otherPair = { secret: bytes(32, 41), seed: bytes(64, 81) };
    const cases: [string, string, typeof pair | { secret: Uint8Array }, Binding][] = [
      ["v1 ephemeral key", flip(v1, 0), pair, use],
      ["v1 nonce", flip(v1, 33), pair, use],
      ["v1 tag", flip(v1, body(v1).length - 1), pair, use],
      ["v2 ML-KEM ciphertext", flip(v2, 500), pair, use],
      ["v2 ciphertext", flip(v2, 1133), pair, use],
      ["v1 other use", v1, pair, bindings.use("use_2", "vi_item1111111111111111", "computer:pc-7", "web:https://bank.example")],
      ["v2 other place", v2, pair, bindings.use("use_1", "vi_item1111111111111111", "computer:pc-7", "web:https://bank.example/")],
      ["v1 as adding", v1, pair, bindings.adding("use_1", "vi_item1111111111111111")],
      ["v1 other key pair", v1, otherPair, use],
      ["v2 other seed", v2, { secret: pair.secret, seed: bytes(64, 82) }, use],
      ["v2 without its ML-KEM half", v2, { secret: pair.secret }, use],
      ["v2 read as v1", "vs1." + v2.slice(4), pair, use],
      ["unknown prefix", "vs3." + v1.slice(4), pair, use],
    ];
    for (const [name, sealed, keyPair, binding] of cases) expect(await openSealed(sealed, keyPair, binding), name).toBeNull();
  });

  it("refuse what can't be sealed to, with their texts", async () => {
    const refusals: [string, () => Promise<unknown>, string][] = [
      ["zero recipient", () => sealTo(new Uint8Array(32), plain, use), "not a key anything can be sealed to"],
      ["31-byte recipient", () => sealTo(keys.public.subarray(1), plain, use), "not a key anything can be sealed to"],
      ["ML-KEM key of 1183", () => sealTo(keys.public, plain, use, keys.publicPq!.subarray(1)), "not an ML-KEM-768 key"],
      ["ML-KEM key of 1185", () => sealTo(keys.public, plain, use, new Uint8Array(1185)), "not an ML-KEM-768 key"],
      ["empty part", () => sealTo(keys.public, plain, bindings.use("u", "", "computer:pc", "web:x")), "a use binding's parts are one line each, never empty"],
      ["part with a line feed", () => sealTo(keys.public, plain, bindings.adding("vlt_1", "vw_a\nb")), "a adding binding's parts are one line each, never empty"],
      ["wrapping binding sealed to", () => sealTo(keys.public, plain, bindings.wrapping("vlt_1", "vw_a")), "only a use or a device being added is sealed to, not a wrapping"],
      ["item binding opened as sealed", () => openSealed("vs1.AAAA", pair, bindings.item("vlt_1", "vi_a")), "only a use or a device being added is sealed to, not a item"],
      ["item binding wrapped", () => wrapUnder(bindings.item("vlt_1", "vw_a"), bytes(32), "vw_a", bytes(32)), "this envelope is bound to a wrapping, not a item"],
      ["use binding unwrapped", () => unwrapUnder(bindings.use("a", "b", "c", "d"), "vk1.", "vw_a", bytes(32)), "this envelope is bound to a wrapping, not a use"],
      ["wrapping binding on an item", () => sealItemBytes(bindings.wrapping("vlt_1", "vi_a"), bytes(32), plain), "this envelope is bound to a item, not a wrapping"],
      ["empty vault part", () => wrapVaultKey("", bytes(32), "vw_a", bytes(32)), "a wrapping binding's parts are one line each, never empty"],
    ];
    for (const [name, run, message] of refusals) await expect(run(), name).rejects.toThrow(message);
  });
});
