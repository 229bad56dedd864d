// The vault's four envelopes: "vk1." (a wrapped vault key), "vi1." (an
// item's sealed values), "vs1." and "vs2." (sealed to a recipient's X25519
// key, the second with ML-KEM-768 too). AES-256-GCM and HKDF-SHA-256 come
// from WebCrypto, X25519 and ML-KEM-768 from noble. Every envelope carries
// its binding as associated data; the labels and binding words are those of
// infra/vault-crypto/labels.json, shared with the backend.
import { x25519 } from "@noble/curves/ed25519.js";
import { ml_kem768 } from "@noble/post-quantum/ml-kem.js";
import { sha256 } from "@noble/hashes/sha2.js";
import labels from "../../../../infra/vault-crypto/labels.json" with { type: "json" };
import { base64url, concat, concatSecret, fromBase64url, utf8 } from "./codec";
import { adopt, randomBytes, wipe } from "./secrets";

export type BindingKind = "wrapping" | "item" | "use" | "adding";

export interface Binding {
  kind: BindingKind;
  parts: readonly string[];
}

const kWords: Record<BindingKind, string> = {
  wrapping: labels.binding_wrapping,
  item: labels.binding_item,
  use: labels.binding_use,
  adding: labels.binding_adding,
};

export const bindings = {
  wrapping: (vault: string, way: string): Binding => ({ kind: "wrapping", parts: [vault, way] }),
  item: (vault: string, item: string): Binding => ({ kind: "item", parts: [vault, item] }),
  use: (use: string, item: string, to: string, place: string): Binding => ({ kind: "use", parts: [use, item, to, place] }),
  adding: (vault: string, way: string): Binding => ({ kind: "adding", parts: [vault, way] }),
};

/** A refusal of the vault's cryptography: a caller's mistake, never a failed open. */
export class VaultCryptoError extends Error {}

/** The associated data of a binding: its word, then each part after a line feed. */
export function bindingText(binding: Binding): Uint8Array<ArrayBuffer> {
  for (const part of binding.parts) {
    if (part === "" || part.includes("\n")) {
      throw new VaultCryptoError(`a ${binding.kind} binding's parts are one line each, never empty`);
    }
  }
  return utf8([kWords[binding.kind], ...binding.parts].join("\n"));
}

function expect(binding: Binding, expected: BindingKind): void {
  if (binding.kind !== expected) throw new VaultCryptoError(`this envelope is bound to a ${expected}, not a ${binding.kind}`);
}

function expectSealed(binding: Binding): void {
  if (binding.kind !== "use" && binding.kind !== "adding") {
    throw new VaultCryptoError(`only a use or a device being added is sealed to, not a ${binding.kind}`);
  }
}

/** HKDF-SHA-256 of 32 bytes, as a secret buffer. */
async function kdf(ikm: Uint8Array<ArrayBuffer>, salt: Uint8Array<ArrayBuffer>, info: string): Promise<Uint8Array<ArrayBuffer>> {
  const key = await crypto.subtle.importKey("raw", ikm, "HKDF", false, ["deriveBits"]);
  return adopt(new Uint8Array(await crypto.subtle.deriveBits({ name: "HKDF", hash: "SHA-256", salt, info: utf8(info) }, key, 256)));
}

async function aeadSeal(key: Uint8Array<ArrayBuffer>, nonce: Uint8Array<ArrayBuffer>, aad: Uint8Array<ArrayBuffer>,
  plain: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  const k = await crypto.subtle.importKey("raw", key, "AES-GCM", false, ["encrypt"]);
  return new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: aad, tagLength: 128 }, k, plain));
}

/** The plain bytes (a secret buffer), or null when the tag doesn't check. */
async function aeadOpen(key: Uint8Array<ArrayBuffer>, nonce: Uint8Array<ArrayBuffer>, aad: Uint8Array<ArrayBuffer>,
  body: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer> | null> {
  const k = await crypto.subtle.importKey("raw", key, "AES-GCM", false, ["decrypt"]);
  try {
    return adopt(new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv: nonce, additionalData: aad, tagLength: 128 }, k, body)));
  } catch {
    return null;
  }
}

const kNonce = 12;
const kTag = 16;

/** The bytes after a prefix, at least `least` of them, or null. */
function envelopeBytes(text: string, prefix: string, least: number): Uint8Array<ArrayBuffer> | null {
  if (typeof text !== "string" || !text.startsWith(prefix)) return null;
  const bytes = fromBase64url(text.slice(prefix.length));
  return bytes && bytes.length >= least ? bytes : null;
}

/** A symmetric envelope: nonce, then ciphertext and tag, under `key`. */
async function sealSymmetric(prefix: string, key: Uint8Array<ArrayBuffer>, binding: Binding, plain: Uint8Array<ArrayBuffer>): Promise<string> {
  const aad = bindingText(binding);
  const nonce = randomBytes(kNonce);
  return prefix + base64url(concat(nonce, await aeadSeal(key, nonce, aad, plain)));
}

async function openSymmetric(prefix: string, key: Uint8Array<ArrayBuffer>, binding: Binding, text: string): Promise<Uint8Array<ArrayBuffer> | null> {
  const aad = bindingText(binding);
  const bytes = envelopeBytes(text, prefix, kNonce + kTag);
  if (!bytes) return null;
  return aeadOpen(key, bytes.subarray(0, kNonce), aad, bytes.subarray(kNonce));
}

/** "vk1.": the 32-byte vault key as one way keeps it, under a key from that way's secret. */
export async function wrapUnder(binding: Binding, vaultKey: Uint8Array<ArrayBuffer>, way: string, secret: Uint8Array<ArrayBuffer>): Promise<string> {
  expect(binding, "wrapping");
  bindingText(binding);
  if (vaultKey.length !== 32) throw new VaultCryptoError("a vault key is 32 bytes");
  const key = await kdf(secret, utf8(way), labels.hkdf_wrap);
  try {
    return await sealSymmetric("vk1.", key, binding, vaultKey);
  } finally {
    wipe(key);
  }
}

/** The vault key of a "vk1." envelope (a secret buffer), or null. */
export async function unwrapUnder(binding: Binding, wrapped: string, way: string, secret: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer> | null> {
  expect(binding, "wrapping");
  bindingText(binding);
  if (!envelopeBytes(wrapped, "vk1.", kNonce + kTag)) return null;
  const key = await kdf(secret, utf8(way), labels.hkdf_wrap);
  try {
    const vaultKey = await openSymmetric("vk1.", key, binding, wrapped);
    if (vaultKey && vaultKey.length !== 32) {
      wipe(vaultKey);
      return null;
    }
    return vaultKey;
  } finally {
    wipe(key);
  }
}

async function itemKey(vaultKey: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  return kdf(vaultKey, new Uint8Array(0), labels.hkdf_item);
}

/** "vi1.": plain bytes under the vault's item key. */
export async function sealItemBytes(binding: Binding, vaultKey: Uint8Array<ArrayBuffer>, plain: Uint8Array<ArrayBuffer>): Promise<string> {
  expect(binding, "item");
  bindingText(binding);
  const key = await itemKey(vaultKey);
  try {
    return await sealSymmetric("vi1.", key, binding, plain);
  } finally {
    wipe(key);
  }
}

/** The plain bytes of a "vi1." envelope (a secret buffer), or null. */
export async function openItemBytes(binding: Binding, vaultKey: Uint8Array<ArrayBuffer>, payload: string): Promise<Uint8Array<ArrayBuffer> | null> {
  expect(binding, "item");
  bindingText(binding);
  if (!envelopeBytes(payload, "vi1.", kNonce + kTag)) return null;
  const key = await itemKey(vaultKey);
  try {
    return await openSymmetric("vi1.", key, binding, payload);
  } finally {
    wipe(key);
  }
}

export const kX25519Size = 32;
export const kMlkemPublicSize = 1184;
const kMlkemCiphertext = 1088;
const kSealedLeastV1 = 32 + kNonce + kTag;                     // 60
const kSealedLeastV2 = 32 + kMlkemCiphertext + kNonce + kTag;  // 1148

const allZero = (bytes: Uint8Array) => bytes.every((b) => b === 0);

/** The X25519 shared secret (a secret buffer), or null for a failed or zero one. */
function shared(secret: Uint8Array, publicKey: Uint8Array): Uint8Array<ArrayBuffer> | null {
  let z: Uint8Array;
  try {
    if (publicKey.length !== kX25519Size) return null;
    z = adopt(x25519.getSharedSecret(secret, publicKey));
  } catch {
    return null;
  }
  const out = concatSecret(z);
  wipe(z);
  if (allZero(out)) return null;
  return out;
}

/**
 * Seals plain bytes to a recipient's X25519 public key: "vs2." with its
 * ML-KEM-768 public key, else "vs1.". Only a use or an adding binding.
 */
export async function sealTo(recipient: Uint8Array, plain: Uint8Array<ArrayBuffer>, binding: Binding, mlkemPublic?: Uint8Array): Promise<string> {
  expectSealed(binding);
  const aad = bindingText(binding);
  const ephemeral = randomBytes(32, true);
  let zx: Uint8Array<ArrayBuffer> | null = null;
  let ikm: Uint8Array<ArrayBuffer> | null = null;
  let k: Uint8Array | null = null;
  let m: Uint8Array<ArrayBuffer> | null = null;
  let key: Uint8Array<ArrayBuffer> | null = null;
  try {
    const e = x25519.getPublicKey(ephemeral);
    zx = shared(ephemeral, recipient);
    if (!zx) throw new VaultCryptoError("not a key anything can be sealed to");
    const r = concat(recipient);
    if (mlkemPublic !== undefined) {
      if (mlkemPublic.length !== kMlkemPublicSize) throw new VaultCryptoError("not an ML-KEM-768 key");
      m = randomBytes(32, true);
      let c: Uint8Array;
      try {
        const out = ml_kem768.encapsulate(mlkemPublic, m);
        c = out.cipherText;
        k = adopt(out.sharedSecret);
      } catch {
        throw new VaultCryptoError("not an ML-KEM-768 key");
      }
      ikm = concatSecret(k, zx);
      wipe(k);
      key = await kdf(ikm, concat(e, r, sha256(mlkemPublic), sha256(c)), labels.hkdf_v2);
      const nonce = randomBytes(kNonce);
      return "vs2." + base64url(concat(e, c, nonce, await aeadSeal(key, nonce, aad, plain)));
    }
    key = await kdf(zx, concat(e, r), labels.hkdf_v1);
    const nonce = randomBytes(kNonce);
    return "vs1." + base64url(concat(e, nonce, await aeadSeal(key, nonce, aad, plain)));
  } finally {
    wipe(ephemeral, zx, ikm, k, m, key);
  }
}

/** A key pair sealed texts are opened with: the X25519 secret and, for "vs2.", the ML-KEM-768 seed. */
export interface SealKeyPair {
  secret: Uint8Array;
  seed?: Uint8Array | null;
}

/** The plain bytes of a sealed text (a secret buffer), or null. */
export async function openSealed(text: string, pair: SealKeyPair, binding: Binding): Promise<Uint8Array<ArrayBuffer> | null> {
  expectSealed(binding);
  const aad = bindingText(binding);
  const v2 = typeof text === "string" && text.startsWith("vs2.");
  const bytes = envelopeBytes(text, v2 ? "vs2." : "vs1.", v2 ? kSealedLeastV2 : kSealedLeastV1);
  if (!bytes) return null;
  if (v2 && !(pair.seed && pair.seed.length === 64)) return null;
  const e = bytes.subarray(0, 32);
  let zx: Uint8Array<ArrayBuffer> | null = null;
  let k: Uint8Array | null = null;
  let dk: Uint8Array | null = null;
  let ikm: Uint8Array<ArrayBuffer> | null = null;
  let key: Uint8Array<ArrayBuffer> | null = null;
  try {
    zx = shared(pair.secret, e);
    if (!zx) return null;
    const r = x25519.getPublicKey(pair.secret);
    if (v2) {
      const keys = ml_kem768.keygen(pair.seed!);
      dk = adopt(keys.secretKey);
      const c = bytes.subarray(32, 32 + kMlkemCiphertext);
      k = adopt(ml_kem768.decapsulate(c, dk));
      ikm = concatSecret(k, zx);
      key = await kdf(ikm, concat(e, r, sha256(keys.publicKey), sha256(c)), labels.hkdf_v2);
      const rest = bytes.subarray(32 + kMlkemCiphertext);
      return await aeadOpen(key, rest.subarray(0, kNonce), aad, rest.subarray(kNonce));
    }
    key = await kdf(zx, concat(e, r), labels.hkdf_v1);
    const rest = bytes.subarray(32);
    return await aeadOpen(key, rest.subarray(0, kNonce), aad, rest.subarray(kNonce));
  } finally {
    wipe(zx, k, dk, ikm, key);
  }
}

/** The public keys of a key pair: X25519 and, with a seed, ML-KEM-768. */
export function publicKeys(pair: SealKeyPair): { public: Uint8Array; publicPq: Uint8Array | null } {
  const out = { public: x25519.getPublicKey(pair.secret), publicPq: null as Uint8Array | null };
  if (pair.seed) {
    const keys = ml_kem768.keygen(pair.seed);
    wipe(adopt(keys.secretKey));
    out.publicPq = keys.publicKey;
  }
  return out;
}

