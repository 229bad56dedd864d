// Sealing a new item, opening an item's values for a screen, the change sent
// when an item is edited, and what a holder's keeper is handed. Values are
// sealed from bytes that are zeroed afterwards; what a form holds stays text.
import { base64url, encodeValues, newItemId, openItem, sealItem, utf8, wipeValues } from "../crypto";
import { faceOf, kindOf, type ItemKind } from "./kinds";

/** An item as `vaultAddItem` takes it. */
export interface NewItemRecord {
  id: string;
  kind: ItemKind;
  name: string;
  places: { kind: "web"; site: string }[];
  fields: string[];
  face: Record<string, string>;
  payload: string;
}

/** What the item screens read of a vault item. */
export interface ItemOnPage {
  id: string;
  kind: string;
  name: string;
  fields?: string[];
  face?: Record<string, string>;
  payload: string;
}

export interface NewItem {
  vault: string;
  vaultKey: Uint8Array<ArrayBuffer>;
  kind: ItemKind;
  name: string;
  site?: string;
  values: Readonly<Record<string, string>>;
  face?: Record<string, string>;
}

const nonEmpty = (values: Readonly<Record<string, string>>) =>
  Object.fromEntries(Object.entries(values).filter(([, v]) => v !== ""));

/** A fresh item with its non-empty values sealed under its own identifier. */
export async function newItem(made: NewItem): Promise<NewItemRecord> {
  const id = newItemId();
  const values = nonEmpty(made.values);
  const payload = await sealItem(made.vault, made.vaultKey, id, values);
  return {
    id, kind: made.kind, name: made.name, places: made.site ? [{ kind: "web", site: made.site }] : [],
    fields: Object.keys(values), face: made.face ?? faceOf(made.kind, values), payload,
  };
}

/** An item's values as text, or null when they don't open; the opened bytes are zeroed. */
export async function openValues(vault: string, vaultKey: Uint8Array<ArrayBuffer>, item: { id: string; payload: string }):
  Promise<Record<string, string> | null> {
  let opened: Awaited<ReturnType<typeof openItem>> = null;
  try {
    opened = await openItem(vault, vaultKey, item);
  } catch {
    return null;
  }
  if (!opened) return null;
  const decoder = new TextDecoder("utf-8", { fatal: true });
  try {
    const out: Record<string, string> = {};
    for (const [field, bytes] of opened) out[field] = decoder.decode(bytes);
    return out;
  } catch {
    return null;
  } finally {
    wipeValues(opened);
  }
}

export interface ItemChange {
  item: string;
  name?: string;
  fields?: string[];
  face?: Record<string, string>;
  payload?: string;
}

/** The `vaultUpdateItem` input of an edit; values are resealed only with a key. */
export async function itemChange(edit: { vault: string; vaultKey?: Uint8Array<ArrayBuffer>; item: ItemOnPage; name: string;
  values?: Readonly<Record<string, string>> }): Promise<ItemChange> {
  const change: ItemChange = { item: edit.item.id };
  const name = edit.name.trim();
  if (name !== edit.item.name) change.name = name;
  if (!edit.values || !edit.vaultKey) return change;
  const kind = kindOf(edit.item.kind);
  const values = nonEmpty(edit.values);
  change.fields = Object.keys(values);
  change.face = faceOf(kind, values, kind === "passkey" ? edit.item.face?.username : undefined);
  change.payload = await sealItem(edit.vault, edit.vaultKey, edit.item.id, values);
  return change;
}

/**
 * What a holder's keeper keeps of an item: the base64url SHA-256 of its
 * payload text and its plain values as bytes (a secret buffer the caller
 * zeroes once the keeper has them).
 */
export async function keeperEntry(item: { id: string; payload: string }, values: Readonly<Record<string, string>>):
  Promise<{ item: string; payload: string; plain: Uint8Array<ArrayBuffer> }> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", utf8(item.payload)));
  return { item: item.id, payload: base64url(digest), plain: encodeValues(nonEmpty(values)) };
}
