// The approval step behind the vault card of an ask: resolve the item (or
// the card picked instead), open the vault on this device with one secret,
// and seal the item's values to the agent computer for this one use.
import { sha256 } from "@noble/hashes/sha2.js";
import {
  base64url, bindings, encodeValues, fromBase64url, openItem, sealTo, utf8, VaultCryptoError, wipe, wipeValues, type ItemRecord, type VaultPage,
} from "./crypto";
import type { VaultHolder } from "./holder";
import { openVault } from "./state";

/** The use an ask carries. */
export interface VaultUse {
  use: string;
  item: string;
  to: string;
  place: string;
  vault: string;
  recipient: string;
  recipientPq?: string;
  answers?: string;
}

export const kApproveTexts = {
  signInGone: "That sign-in isn't in your vault any more.",
  onlyCard: "Only a card can go in place of a card.",
  cardGone: "That card isn't in your vault any more.",
  notHere: "This device can't open your vault yet. Open Vault to set it up here.",
  wrongSecret: "Your vault didn't open on this device. Try again.",
  "another-vault": "This is for another account's vault. Switch to it to approve.",
  "another-item": "Your vault couldn't open this sign-in. Ask Vorn to try again.",
  "cant-open": "Your vault couldn't open this sign-in. Ask Vorn to try again.",
  "bad-recipient": "Vorn's computer didn't say where to send it. Ask Vorn to try again.",
  passkey: "That's a passkey. Vorn can't use passkeys yet, so this phone won't send it.",
} as const;

export type Approval =
  | { content: { sealed: string; item?: string } }
  | { problem: string }
  | { cancelled: true };

/** The item the use goes to: the asked one, or another card picked in its place. */
export function resolveItem(page: VaultPage, use: VaultUse, pick?: string | null): { item: ItemRecord; picked: boolean } | { problem: string } {
  const asked = page.items.find((i) => i.id === use.item);
  if (!pick || pick === use.item) return asked ? { item: asked, picked: false } : { problem: kApproveTexts.signInGone };
  const picked = page.items.find((i) => i.id === pick);
  if ((asked && asked.kind !== "card") || (picked && picked.kind !== "card")) return { problem: kApproveTexts.onlyCard };
  if (!picked) return { problem: kApproveTexts.cardGone };
  if (!asked) return { problem: kApproveTexts.onlyCard };
  return { item: picked, picked: true };
}

export interface ApproveAsked {
  holder: VaultHolder;
  page: VaultPage;
  use: VaultUse;
  pick?: string | null;
  /** Also keep the item on the device and stop asking (only with a keeper). */
  stopAsking?: boolean;
  /** Sends the "dont-ask" rule; a failure makes the keeper forget the item. */
  setRule?: (rule: { item: string; rule: "dont-ask"; by: string }) => Promise<unknown>;
}

export async function approveUse({ holder, page, use, pick, stopAsking = false, setRule }: ApproveAsked): Promise<Approval> {
  const resolved = resolveItem(page, use, pick);
  if ("problem" in resolved) return resolved;
  const { item, picked } = resolved;
  const asked: VaultUse = picked ? { ...use, item: item.id } : use;

  const mine = holder.myWay(page.vault);
  const way = page.ways.find((w) => w.id === mine);
  const secret = way ? await holder.secretOf(way) : null;
  let vaultKey: Uint8Array<ArrayBuffer> | null = null;
  let plain: Uint8Array<ArrayBuffer> | null = null;
  let values: Awaited<ReturnType<typeof openItem>> = null;
  let recipient: Uint8Array | null = null;
  let recipientPq: Uint8Array | null = null;
  try {
    const opened = way && !secret ? { problem: "cancelled" as const } : await openVault(holder, page, secret);
    if ("problem" in opened) {
      if (opened.problem === "cancelled") return { cancelled: true };
      return { problem: opened.problem === "not-here" ? kApproveTexts.notHere : kApproveTexts.wrongSecret };
    }
    vaultKey = opened.vaultKey;
    if (asked.vault !== page.vault) return { problem: kApproveTexts["another-vault"] };
    if (asked.item !== item.id) return { problem: kApproveTexts["another-item"] };
    if (item.kind === "passkey") return { problem: kApproveTexts.passkey };
    recipient = fromBase64url(asked.recipient ?? "");
    recipientPq = asked.recipientPq !== undefined ? fromBase64url(asked.recipientPq) : null;
    if (!recipient || recipient.length !== 32 || (asked.recipientPq !== undefined && (!recipientPq || recipientPq.length !== 1184))) {
      return { problem: kApproveTexts["bad-recipient"] };
    }
    values = await openItem(page.vault, vaultKey, item);
    if (!values) return { problem: kApproveTexts["cant-open"] };
    plain = encodeValues(values);
    let sealed: string;
    try {
      sealed = await sealTo(recipient, plain, bindings.use(asked.use, item.id, asked.to, asked.place), recipientPq ?? undefined);
    } catch (error) {
      if (error instanceof VaultCryptoError) return { problem: kApproveTexts["bad-recipient"] };
      throw error;
    }
    const keeping = stopAsking && holder.keeper && item.rule !== "dont-ask" && mine;
    // The keeper is handed the SHA-256 of the payload text, the way the item's own screen hands it.
    if (keeping) await holder.keeper!.keep(page.vault, { item: item.id, payload: base64url(sha256(utf8(item.payload))), plain });
    const content: { sealed: string; item?: string } = { sealed };
    if (picked) content.item = item.id;
    if (keeping && setRule) {
      setRule({ item: item.id, rule: "dont-ask", by: mine }).catch(() => holder.keeper!.forget(page.vault, item.id).catch(() => {}));
    }
    return { content };
  } finally {
    wipe(secret, vaultKey, plain);
    wipeValues(values);
  }
}
