// The vault's state as this device sees it, and opening the vault here.
import { isDeviceWay, unwrapVaultKey, wipe, type VaultPage } from "./crypto";
import type { VaultHolder } from "./holder";

export type VaultState = "none" | "open" | "elsewhere" | "no_holder";

export function vaultState(page: VaultPage, mine: string | null): VaultState {
  if (page.ways.length === 0) return "none";
  if (mine !== null && page.ways.some((w) => w.id === mine && isDeviceWay(w))) return "open";
  if (page.ways.some(isDeviceWay)) return "elsewhere";
  return "no_holder";
}

export type OpenProblem = "not-here" | "cancelled" | "wrong-secret";

/** The way's secret when given is used (and not wiped: the caller owns it); else the holder is asked once. */
export async function openVault(holder: VaultHolder, page: VaultPage, secret?: Uint8Array<ArrayBuffer> | null):
  Promise<{ vaultKey: Uint8Array<ArrayBuffer> } | { problem: OpenProblem }> {
  const mine = holder.myWay(page.vault);
  if (vaultState(page, mine) !== "open") return { problem: "not-here" };
  const way = page.ways.find((w) => w.id === mine)!;
  const own = secret ? null : await holder.secretOf(way);
  const used = secret ?? own;
  if (!used) return { problem: "cancelled" };
  try {
    const vaultKey = await unwrapVaultKey(page.vault, way, used);
    return vaultKey ? { vaultKey } : { problem: "wrong-secret" };
  } finally {
    wipe(own);
  }
}
