// The vault's operations over its records: wrapping the vault key for a
// way, sealing items, ways, the recovery key, re-keying without a device,
// and the key pair and code of adding this device.
import { x25519 } from "@noble/curves/ed25519.js";
import { ml_kem768 } from "@noble/post-quantum/ml-kem.js";
import { base64url, readRecoveryKey, recoveryKeyText } from "./codec";
import {
  bindings, openItemBytes, openSealed, sealItemBytes, unwrapUnder, wrapUnder, type SealKeyPair,
} from "./envelopes";
import { adopt, randomBytes, wipe } from "./secrets";
import { decodeValues, encodeValues, wipeValues, type ItemValues } from "./values";

export type WayKind = "passkey" | "device" | "recovery" | "adding";

export interface WayRecord {
  id: string;
  kind: WayKind | string;
  label: string;
  wrapped: string;
  credential?: string | null;
  createdAt?: string;
  usedAt?: string | null;
}

export interface ItemRecord {
  id: string;
  kind: string;
  name: string;
  payload: string;
  [field: string]: unknown;
}

export interface VaultPage {
  vault: string;
  items: ItemRecord[];
  ways: WayRecord[];
  max: { items: number; ways: number };
}

/** A way that lets a device open the vault. */
export const isDeviceWay = (way: { kind: string }) => way.kind === "device" || way.kind === "passkey";

const newId = (prefix: string) => prefix + base64url(randomBytes(16));
export const newItemId = () => newId("vi_");
export const newWayId = () => newId("vw_");

/** A fresh 32-byte vault key (a secret buffer). */
export const newVaultKey = () => randomBytes(32, true);

export function wrapVaultKey(vault: string, vaultKey: Uint8Array<ArrayBuffer>, way: string, secret: Uint8Array<ArrayBuffer>): Promise<string> {
  return wrapUnder(bindings.wrapping(vault, way), vaultKey, way, secret);
}

/** The vault key as `way` keeps it (a secret buffer), or null. */
export function unwrapVaultKey(vault: string, way: { id: string; wrapped: string }, secret: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer> | null> {
  return unwrapUnder(bindings.wrapping(vault, way.id), way.wrapped, way.id, secret);
}

/** The "vi1." payload of the values under the item's identifier. */
export async function sealItem(vault: string, vaultKey: Uint8Array<ArrayBuffer>, item: string,
  values: ItemValues | Record<string, string | Uint8Array>): Promise<string> {
  const plain = encodeValues(values);
  try {
    return await sealItemBytes(bindings.item(vault, item), vaultKey, plain);
  } finally {
    wipe(plain);
  }
}

/** An item's text values (each a secret buffer; `wipeValues` when done), or null. */
export async function openItem(vault: string, vaultKey: Uint8Array<ArrayBuffer>, item: { id: string; payload: string }): Promise<ItemValues | null> {
  const plain = await openItemBytes(bindings.item(vault, item.id), vaultKey, item.payload);
  if (!plain) return null;
  try {
    return decodeValues(plain);
  } finally {
    wipe(plain);
  }
}

export interface NewWay {
  vault: string;
  vaultKey: Uint8Array<ArrayBuffer>;
  id: string;
  kind: WayKind;
  label: string;
  secret: Uint8Array<ArrayBuffer>;
  credential?: string | null;
}

export interface NewWayRecord { id: string; kind: WayKind; label: string; wrapped: string; credential?: string }

/** The way record of a way whose secret is given. */
export async function newWay(way: NewWay): Promise<NewWayRecord> {
  const wrapped = await wrapVaultKey(way.vault, way.vaultKey, way.id, way.secret);
  const out: NewWayRecord = { id: way.id, kind: way.kind, label: way.label, wrapped };
  if (way.credential) out.credential = way.credential;
  return out;
}

/** A new recovery key: its way and its text, shown once. */
export async function makeRecoveryKey(vault: string, vaultKey: Uint8Array<ArrayBuffer>): Promise<{ way: NewWayRecord; text: string }> {
  const bytes = randomBytes(32, true);
  try {
    const way = await newWay({ vault, vaultKey, id: newWayId(), kind: "recovery", label: "Recovery key", secret: bytes });
    return { way, text: recoveryKeyText(bytes) };
  } finally {
    wipe(bytes);
  }
}

export const kNoRecoveryKey = "Your vault has no recovery key.";
export const kRecoveryKeyShape = "A recovery key is 52 letters and numbers. Check it and try again.";
export const kRecoveryKeyWrong = "That recovery key doesn't open this vault.";

/** The vault key opened with a typed recovery key, or the text of why not. */
export async function openWithRecoveryKey(page: VaultPage, typed: string): Promise<{ vaultKey: Uint8Array<ArrayBuffer> } | { problem: string }> {
  const way = page.ways.find((w) => w.kind === "recovery");
  if (!way) return { problem: kNoRecoveryKey };
  const bytes = readRecoveryKey(typed);
  if (!bytes) return { problem: kRecoveryKeyShape };
  try {
    const vaultKey = await unwrapVaultKey(page.vault, way, bytes);
    return vaultKey ? { vaultKey } : { problem: kRecoveryKeyWrong };
  } finally {
    wipe(bytes);
  }
}

export interface Rotation {
  items: { id: string; payload: string }[];
  ways: { id: string; wrapped: string; kind?: "recovery"; label?: string }[];
  removed: string[];
}

export type RekeyProblem = "not-here" | "wrong-secret" | "cant-open";

/**
 * Re-keys the vault without the removed way: every item sealed again under
 * a new vault key, this device's way wrapped anew with its secret, a new
 * recovery key when the vault had one, and every other way removed. The
 * secret is this device's, read by the caller; it is zeroed here, as both
 * vault keys are, on every path.
 */
export async function rekeyWithout(page: VaultPage, mine: string | null, removed: string, secret: Uint8Array<ArrayBuffer>):
  Promise<{ rotation: Rotation; recovery: string | null } | { problem: RekeyProblem }> {
  let oldKey: Uint8Array<ArrayBuffer> | null = null;
  const newKey = newVaultKey();
  try {
    const own = page.ways.find((w) => w.id === mine && isDeviceWay(w));
    if (!own || removed === own.id || !page.ways.some((w) => w.id === removed)) return { problem: "not-here" };
    oldKey = await unwrapVaultKey(page.vault, own, secret);
    if (!oldKey) return { problem: "wrong-secret" };
    const items: Rotation["items"] = [];
    for (const item of page.items) {
      const values = await openItem(page.vault, oldKey, item);
      if (!values) return { problem: "cant-open" };
      try {
        items.push({ id: item.id, payload: await sealItem(page.vault, newKey, item.id, values) });
      } finally {
        wipeValues(values);
      }
    }
    const ways: Rotation["ways"] = [{ id: own.id, wrapped: await wrapVaultKey(page.vault, newKey, own.id, secret) }];
    let recovery: string | null = null;
    if (page.ways.some((w) => w.kind === "recovery")) {
      const made = await makeRecoveryKey(page.vault, newKey);
      ways.push({ id: made.way.id, wrapped: made.way.wrapped, kind: "recovery", label: "Recovery key" });
      recovery = made.text;
    }
    return { rotation: { items, ways, removed: page.ways.filter((w) => w.id !== own.id).map((w) => w.id) }, recovery };
  } finally {
    wipe(secret, oldKey, newKey);
  }
}

/** The key pair of one device-adding code. */
export interface AddingPair extends SealKeyPair {
  secret: Uint8Array<ArrayBuffer>;
  seed: Uint8Array<ArrayBuffer>;
  public: Uint8Array;
  publicPq: Uint8Array;
}

export function newAddingPair(): AddingPair {
  const secret = randomBytes(32, true);
  const seed = randomBytes(64, true);
  const keys = ml_kem768.keygen(seed);
  wipe(adopt(keys.secretKey));
  return { secret, seed, public: x25519.getPublicKey(secret), publicPq: keys.publicKey };
}

export function wipeAddingPair(pair: AddingPair | null | undefined): void {
  if (pair) wipe(pair.secret, pair.seed);
}

/** The label of a way as the code carries it: trimmed, at most 60 characters, or "New device". */
export function addingLabel(label: string): string {
  return [...label.trim()].slice(0, 60).join("").trim() || "New device";
}

/** The text of the device-adding code. */
export function addingCode(way: string, pair: AddingPair, label: string): string {
  return ["vornvault", "1", way, base64url(pair.public), addingLabel(label)].map(encodeURIComponent).join(":");
}

/** The vault key an "adding" way holds for this key pair (a secret buffer), or null. */
export async function openAdding(vault: string, way: WayRecord, pair: AddingPair): Promise<Uint8Array<ArrayBuffer> | null> {
  if (way.kind !== "adding") return null;
  const key = await openSealed(way.wrapped, pair, bindings.adding(vault, way.id));
  if (key && key.length !== 32) {
    wipe(key);
    return null;
  }
  return key;
}
