import { afterEach, describe, expect, it } from "vitest";
import {
  addingCode, bindings, decodeValues, encodeValues, makeRecoveryKey, newAddingPair, newVaultKey, newWay, openAdding, openItem,
  openWithRecoveryKey, readRecoveryKey, recoveryKeyText, rekeyWithout, sealItem, sealTo, unwrapVaultKey, utf8, wipe,
  wipeAddingPair, wrapVaultKey, type VaultPage,
} from "..";
import { dirtySecrets, useFixedRandom, useSystemRandom } from "./fixed_random";

afterEach(useSystemRandom);

const text = (b: Uint8Array | undefined) => (b ? new TextDecoder().decode(b) : undefined);
const bytes = (n: number, from = 0) => Uint8Array.from({ length: n }, (_, i) => (from + i) & 0xff);
const values = (v: Map<string, Uint8Array> | null) => (v ? Object.fromEntries([...v].map(([k, b]) => [k, text(b)])) : null);

describe("the recovery key", () => {
  it("is 32 bytes in 13 groups of 4 Crockford characters", () => {
    expect(recoveryKeyText(new Uint8Array(32))).toBe("0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000");
    expect(recoveryKeyText(new Uint8Array(32).fill(0xff))).toBe("ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZG");
    // 0x08 0x42 … : the bits 00001 00001 00001 … read as "1111".
    expect(recoveryKeyText(Uint8Array.from([0x08, 0x42, 0x10, 0x84, 0x21, ...new Uint8Array(27)])).slice(0, 9)).toBe("1111-1111");
    const key = bytes(32, 3);
    expect(readRecoveryKey(recoveryKeyText(key))).toEqual(key);
  });

  it("opens the vault as typed, and refuses the rest with their texts", async () => {
    const vaultKey = newVaultKey();
    const made = await makeRecoveryKey("vlt_1", vaultKey);
    expect(made.way).toMatchObject({ kind: "recovery", label: "Recovery key" });
    expect(made.way.id).toMatch(/^vw_[A-Za-z0-9_-]{22}$/);
    const page: VaultPage = { vault: "vlt_1", items: [], ways: [made.way], max: { items: 10, ways: 10 } };
    const plain = made.text.replace(/-/g, "");
    const oneZeroKey = await makeRecoveryKey("vlt_1", vaultKey);

    const opens: [string, string][] = [
      ["as shown", made.text],
      ["lower case", made.text.toLowerCase()],
      ["spaces for dashes", made.text.replace(/-/g, " ")],
      ["no separators, tabs and line feeds", `\t${plain.slice(0, 26)}\n${plain.slice(26)} `],
      ["I, L and O", made.text.replace(/1/g, "I").replace(/0/g, "O")],
      ["l and o", made.text.toLowerCase().replace(/1/g, "l").replace(/0/g, "o")],
    ];
    for (const [name, typed] of opens) {
      const got = await openWithRecoveryKey(page, typed);
      expect("vaultKey" in got ? got.vaultKey : got, name).toEqual(vaultKey);
    }

    const shape = "A recovery key is 52 letters and numbers. Check it and try again.";
    const last = plain.at(-1)!;
    const leftoverSet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"["0123456789ABCDEFGHJKMNPQRSTVWXYZ".indexOf(last) | 1]!;
    const refusals: [string, VaultPage, string, string][] = [
      ["51 characters", page, plain.slice(0, 51), shape],
      ["53 characters", page, plain + "0", shape],
      ["a U", page, "U" + plain.slice(1), shape],
      ["nonzero leftover bits", page, plain.slice(0, 51) + leftoverSet, shape],
      ["another vault's key", page, oneZeroKey.text, "That recovery key doesn't open this vault."],
      ["no recovery way", { ...page, ways: [] }, made.text, "Your vault has no recovery key."],
    ];
    for (const [name, p, typed, problem] of refusals) expect(await openWithRecoveryKey(p, typed), name).toEqual({ problem });
  });
});

describe("item values", () => {
  it("keep text fields only, and refuse what isn't the values' JSON", () => {
    const cases: [string, string, Record<string, string> | null][] = [
      ["plain", '{"fields":{"a":"1","b":"x y"}}', { a: "1", b: "x y" }],
      ["escapes and white space", ' { "fields" : { "p" : "\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00" } } ', { p: '"\\/\b\f\n\r\té😀' }],
      ["other values and members dropped", '{"v":1,"fields":{"n":5,"o":{"x":[1,{"y":null}]},"t":"k","e":""},"w":[true]}', { t: "k" }],
      ["a name twice keeps the last", '{"fields":{"a":"1","a":"2"}}', { a: "2" }],
      ["no fields", '{"field":{"a":"1"}}', null],
      ["fields not an object", '{"fields":["a"]}', null],
      ["trailing text", '{"fields":{}}x', null],
      ["truncated", '{"fields":{"a":"1"}', null],
      ["control character in a text", '{"fields":{"a":"1\n"}}', null],
      ["lone surrogate", '{"fields":{"a":"\\udc00"}}', null],
      ["bad escape", '{"fields":{"a":"\\x41"}}', null],
      ["bad number", '{"fields":{"a":01}}', null],
      ["not an object", '"fields"', null],
      ["nested past the limit", `{"fields":{"a":${"[".repeat(40)}${"]".repeat(40)}}}`, null],
      ["nested within it", `{"fields":{"a":${"[".repeat(20)}${"]".repeat(20)},"b":"2"}}`, { b: "2" }],
    ];
    for (const [name, plain, expected] of cases) expect(values(decodeValues(utf8(plain))), name).toEqual(expected);
  });

  it("write the JSON another reader reads back", () => {
    const written = encodeValues({ "pa\"ss": 'a"\\\u0001€', user: "ann", empty: "" });
    expect(JSON.parse(new TextDecoder().decode(written))).toEqual({ fields: { "pa\"ss": 'a"\\\u0001€', user: "ann" } });
    expect(values(decodeValues(written))).toEqual({ "pa\"ss": 'a"\\\u0001€', user: "ann" });
  });
});

function pageWith(vault: string, ways: VaultPage["ways"], items: VaultPage["items"]): VaultPage {
  return { vault, ways, items, max: { items: 100, ways: 21 } };
}

describe("re-keying without a device", () => {
  async function fixture(withRecovery: boolean) {
    const vault = "vlt_1";
    const key = newVaultKey();
    const mySecret = bytes(32, 9);
    const mine = await newWay({ vault, vaultKey: key, id: "vw_mine00000000000000000", kind: "device", label: "Vorn on Mac", secret: mySecret });
    const phone = await newWay({ vault, vaultKey: key, id: "vw_phone0000000000000000", kind: "passkey", label: "Phone", secret: bytes(32, 50) });
    const ways: VaultPage["ways"] = [mine, phone];
    if (withRecovery) ways.push((await makeRecoveryKey(vault, key)).way);
    const items = [
      { id: "vi_one00000000000000000", kind: "sign-in", name: "One", payload: await sealItem(vault, key, "vi_one00000000000000000", { password: "1" }) },
      { id: "vi_two00000000000000000", kind: "card", name: "Two", payload: await sealItem(vault, key, "vi_two00000000000000000", { number: "4242", cvc: "123" }) },
    ];
    return { page: pageWith(vault, ways, items), key, mySecret };
  }

  it("seals every item again, rewraps this way, renews a recovery key and removes every other way", async () => {
    for (const withRecovery of [true, false]) {
      const { page, mySecret } = await fixture(withRecovery);
      const got = await rekeyWithout(page, "vw_mine00000000000000000", "vw_phone0000000000000000", bytes(32, 9));
      if (!("rotation" in got)) throw new Error(`re-keying failed: ${got.problem}`);
      const { rotation, recovery } = got;
      expect(rotation.removed).toEqual(page.ways.filter((w) => w.id !== "vw_mine00000000000000000").map((w) => w.id));
      expect(rotation.ways[0]!.id).toBe("vw_mine00000000000000000");
      const newKey = (await unwrapVaultKey(page.vault, rotation.ways[0]!, mySecret))!;
      expect(newKey).not.toBeNull();
      expect(await unwrapVaultKey(page.vault, page.ways[0]!, mySecret)).not.toEqual(newKey);
      expect(rotation.items.map((i) => i.id)).toEqual(["vi_one00000000000000000", "vi_two00000000000000000"]);
      expect(values(await openItem(page.vault, newKey, rotation.items[1]!))).toEqual({ number: "4242", cvc: "123" });
      if (withRecovery) {
        expect(rotation.ways[1]).toMatchObject({ kind: "recovery", label: "Recovery key" });
        expect(await openWithRecoveryKey(pageWith(page.vault, [{ ...rotation.ways[1]!, kind: "recovery", label: "Recovery key" }], []), recovery!))
          .toEqual({ vaultKey: newKey });
      } else {
        expect(rotation.ways).toHaveLength(1);
        expect(recovery).toBeNull();
      }
    }
  });

  it("stops at the first thing that doesn't open and at the wrong way or secret", async () => {
    const { page, key } = await fixture(true);
    const otherVault = { ...page.items[0]!, payload: await sealItem("vlt_2", key, page.items[0]!.id, { password: "1" }) };
    const otherId = { ...page.items[0]!, payload: await sealItem(page.vault, key, "vi_else0000000000000000", { password: "1" }) };
    const otherKey = { ...page.items[0]!, payload: await sealItem(page.vault, bytes(32, 77), page.items[0]!.id, { password: "1" }) };
    const cases: [string, VaultPage, string | null, string, string][] = [
      ["an item of another vault", { ...page, items: [page.items[1]!, otherVault] }, "vw_mine00000000000000000", "vw_phone0000000000000000", "cant-open"],
      ["an item under another id", { ...page, items: [otherId] }, "vw_mine00000000000000000", "vw_phone0000000000000000", "cant-open"],
      ["an item under another key", { ...page, items: [otherKey] }, "vw_mine00000000000000000", "vw_phone0000000000000000", "cant-open"],
      ["no way of this device", page, null, "vw_phone0000000000000000", "not-here"],
      ["removing this device", page, "vw_mine00000000000000000", "vw_mine00000000000000000", "not-here"],
      ["removing a way not there", page, "vw_mine00000000000000000", "vw_gone0000000000000000", "not-here"],
    ];
    for (const [name, p, mine, removed, problem] of cases) expect(await rekeyWithout(p, mine, removed, bytes(32, 9)), name).toEqual({ problem });
    expect(await rekeyWithout(page, "vw_mine00000000000000000", "vw_phone0000000000000000", bytes(32, 10))).toEqual({ problem: "wrong-secret" });
  });
});

describe("adding this device by a code", () => {
  it("writes the code's text and opens only an adding way sealed to its key pair", async () => {
    useFixedRandom(3);
    const pair = newAddingPair();
    const code = addingCode("vw_new00000000000000000", pair, "  Vorn on Mac: ünï " + "x".repeat(60));
    const parts = code.split(":");
    expect(parts.slice(0, 3)).toEqual(["vornvault", "1", "vw_new00000000000000000"]);
    expect(parts[3]).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(decodeURIComponent(parts[4]!)).toBe(("Vorn on Mac: ünï " + "x".repeat(60)).slice(0, 60));
    expect(parts[4]).toContain("Vorn%20on%20Mac%3A%20");
    expect(addingCode("vw_a", pair, "   ").endsWith(":New%20device")).toBe(true);
    useSystemRandom();

    const key = newVaultKey();
    const sealed = await sealTo(pair.public, key, bindings.adding("vlt_1", "vw_new00000000000000000"));
    const way = { id: "vw_new00000000000000000", kind: "adding", label: "Phone", wrapped: sealed };
    expect(await openAdding("vlt_1", way, pair)).toEqual(key);
    const hybrid = await sealTo(pair.public, key, bindings.adding("vlt_1", "vw_new00000000000000000"), pair.publicPq);
    expect(await openAdding("vlt_1", { ...way, wrapped: hybrid }, pair)).toEqual(key);
    expect(await openAdding("vlt_1", { ...way, kind: "device" }, pair)).toBeNull();
    expect(await openAdding("vlt_1", { ...way, id: "vw_other000000000000000" }, pair)).toBeNull();
    expect(await openAdding("vlt_2", way, pair)).toBeNull();
    const notAKey = await sealTo(pair.public, bytes(31), bindings.adding("vlt_1", "vw_new00000000000000000"));
    expect(await openAdding("vlt_1", { ...way, wrapped: notAKey }, pair)).toBeNull();
    wipeAddingPair(pair);
    expect(pair.secret.every((b) => b === 0) && pair.seed.every((b) => b === 0)).toBe(true);
    expect(await openAdding("vlt_1", way, pair)).toBeNull();
  });
});

describe("zeroing", () => {
  it("leaves no secret buffer it made holding anything, on success and on each failure", async () => {
    const vault = "vlt_1";
    const key = newVaultKey();
    const secret = bytes(32, 9);
    const mine = await newWay({ vault, vaultKey: key, id: "vw_mine00000000000000000", kind: "device", label: "Mac", secret });
    const phone = await newWay({ vault, vaultKey: key, id: "vw_phone0000000000000000", kind: "passkey", label: "Phone", secret: bytes(32, 1) });
    const recovery = await makeRecoveryKey(vault, key);
    const item = { id: "vi_one00000000000000000", kind: "sign-in", name: "One", payload: await sealItem(vault, key, "vi_one00000000000000000", { password: "pw" }) };
    const bad = { ...item, payload: await sealItem("vlt_2", key, item.id, { password: "pw" }) };
    const page = pageWith(vault, [mine, phone, recovery.way], [item]);
    const pair = newAddingPair();
    const pq = { secret: bytes(32, 40), seed: bytes(64, 80) };
    const pqKeys = { public: (await import("..")).publicKeys(pq) };
    const use = bindings.use("u", item.id, "computer:pc", "web:x");
    const v2 = await sealTo(pqKeys.public.public, utf8("x"), use, pqKeys.public.publicPq!);

    // Each operation, with what it hands back wiped by the test as a caller would.
    const operations: [string, () => Promise<unknown>][] = [
      ["wrap", () => wrapVaultKey(vault, key, "vw_x", secret)],
      ["unwrap", async () => wipe(await unwrapVaultKey(vault, mine, secret))],
      ["unwrap, wrong secret", () => unwrapVaultKey(vault, mine, bytes(32, 2))],
      ["seal an item", () => sealItem(vault, key, item.id, { password: "pw", user: "u" })],
      ["open an item", async () => { for (const v of (await openItem(vault, key, item))!.values()) wipe(v); }],
      ["open an item, wrong key", () => openItem(vault, bytes(32, 5), item)],
      ["seal vs1", () => sealTo(pair.public, utf8("plain"), use)],
      ["seal vs2", () => sealTo(pqKeys.public.public, utf8("plain"), use, pqKeys.public.publicPq!)],
      ["seal to a zero key", () => sealTo(new Uint8Array(32), utf8("plain"), use)],
      ["seal to a short ML-KEM key", () => sealTo(pair.public, utf8("plain"), use, new Uint8Array(1183))],
      ["open vs2", async () => wipe(await (await import("..")).openSealed(v2, pq, use))],
      ["open vs2, wrong binding", () => import("..").then((m) => m.openSealed(v2, pq, bindings.use("u2", item.id, "computer:pc", "web:x")))],
      ["make a recovery key", () => makeRecoveryKey(vault, key)],
      ["open with the recovery key", async () => { const got = await openWithRecoveryKey(page, recovery.text); if ("vaultKey" in got) wipe(got.vaultKey); }],
      ["open with a wrong recovery key", () => openWithRecoveryKey(page, recoveryKeyText(bytes(32, 66)))],
      ["open with a misshapen recovery key", () => openWithRecoveryKey(page, "0".repeat(51) + "1")],
      ["re-key", () => rekeyWithout(page, mine.id, phone.id, bytes(32, 9))],
      ["re-key, an item that doesn't open", () => rekeyWithout({ ...page, items: [item, bad] }, mine.id, phone.id, bytes(32, 9))],
      ["re-key, wrong secret", () => rekeyWithout(page, mine.id, phone.id, bytes(32, 8))],
      ["a new adding pair, wiped", async () => wipeAddingPair(newAddingPair())],
      ["open an adding way", async () => wipe(await openAdding(vault, { id: "vw_a", kind: "adding", label: "P", wrapped: await sealTo(pair.public, key, bindings.adding(vault, "vw_a")) }, pair))],
      ["decode values", async () => { for (const v of decodeValues(utf8('{"fields":{"a":"1","a":"2","b":"\\u00e9"}}'))!.values()) wipe(v); }],
      ["decode broken values", async () => decodeValues(utf8('{"fields":{"a":"1","b":'))],
    ];
    for (const [name, run] of operations) {
      const { dirty, seen } = await dirtySecrets(run);
      expect(seen, name).toBeGreaterThan(0);
      expect(dirty, name).toBe(0);
    }
  });
});
