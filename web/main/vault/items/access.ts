// What the item and import screens take from the vault hook and holder, and
// the texts they share.
import type { VaultPage } from "../crypto";

/** The holder's members these screens use. */
export interface HolderLike {
  here: string;
  approve: string;
  exportFile?: { pick(): Promise<{ text: string; name: string } | null>; remove(): Promise<unknown> };
  exchange?: { take(): Promise<unknown> };
  keeper?: {
    keep(vault: string, kept: { item: string; payload: string; plain: Uint8Array }): Promise<void>;
    forget(vault: string, item: string): Promise<void>;
  };
}

export type OpenResult = { vaultKey: Uint8Array<ArrayBuffer> } | { problem: "not-here" | "cancelled" | "wrong-secret" };

/** The vault hook's yield, as these screens read it. */
export interface VaultAccess {
  holder: HolderLike;
  page: VaultPage | undefined;
  mine: string | null;
  state: "none" | "open" | "elsewhere" | "no_holder" | null;
  failed: boolean;
  changed(): void;
  open(page: VaultPage): Promise<OpenResult>;
}

/** "on this Mac" for the Mac's holder, else "in this browser". */
export const placeOf = (holder: Pick<HolderLike, "here">) => (holder.here === "Mac" ? "on this Mac" : "in this browser");

export const didntOpenVault = (place: string) => `Your vault didn't open ${place}. Try again.`;
export const didntOpen = (place: string) => `This didn't open ${place}. Try again.`;

/** A service failure's own text when it is a BAD_REQUEST, else the fallback. */
export function serviceText(error: unknown, fallback: string): string {
  const data = (error as { data?: { code?: unknown } } | null)?.data;
  const message = (error as { message?: unknown } | null)?.message;
  if (data?.code === "BAD_REQUEST" && typeof message === "string" && message.trim() !== "" && message.length <= 500) return message;
  return fallback;
}

/** The service's message of a failure, or null. */
export function serviceMessage(error: unknown): string | null {
  const text = serviceText(error, "");
  return text === "" ? null : text;
}
