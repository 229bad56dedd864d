// The vault holder: this device's means of keeping its way into the vault.
// Only the Mac's exists here; its device secret is kept by the shell behind
// Touch ID (the vault_secret commands), and the way's identifier under a
// local storage key of the vault.
import * as bridge from "../../bridge";
import { fromBase64url, type VaultPage, type WayRecord } from "./crypto";

export type NewSecret =
  | { secret: Uint8Array<ArrayBuffer>; credential?: string }
  | { again: unknown }
  | { problem: "cancelled" | "unable" };

/** Keeps items on the device so that it answers approvals by itself. */
export interface VaultKeeper {
  keep(vault: string, kept: { item: string; payload: string; plain: Uint8Array }): Promise<void>;
  forget(vault: string, item: string): Promise<void>;
}

export interface VaultHolder {
  here: string;
  approve: string;
  opensWith: string;
  make: string;
  kind: "device" | "passkey";
  label(): string;
  can(): Promise<boolean | null>;
  myWay(vault: string): string | null;
  keepWay(vault: string, id: string): void;
  forgetWay(vault: string, id?: string | null): void;
  /** The way's secret (a secret buffer the caller wipes), or null. */
  secretOf(way: WayRecord): Promise<Uint8Array<ArrayBuffer> | null>;
  newSecret(asked: { page: VaultPage; id: string; again?: unknown; random?: Uint8Array }): Promise<NewSecret>;
  exportFile: { pick(): Promise<bridge.VaultExport | null>; remove(): Promise<unknown> };
  exchange: { take(): Promise<unknown> };
  keeper?: VaultKeeper;
}

export const kWayKey = "vorn.vault.way.";

/** What the Mac holder calls; the shell's commands by default. */
export interface HolderCommands {
  vaultSecret(way: string, reason: string): Promise<string>;
  vaultSecretNew(way: string): Promise<unknown>;
  vaultSecretForget(way: string): Promise<unknown>;
  vaultExportPick(): Promise<bridge.VaultExport | null>;
  vaultExportRemove(): Promise<unknown>;
  vaultExchangeTake(): Promise<unknown>;
}

export function macVaultHolder(commands: HolderCommands = bridge, storage: () => Storage = () => localStorage): VaultHolder {
  const secretOf = async (way: WayRecord): Promise<Uint8Array<ArrayBuffer> | null> => {
    if (way.kind !== "device") return null;
    try {
      const text = await commands.vaultSecret(way.id, "open your vault");
      return typeof text === "string" ? fromBase64url(text, true) : null;
    } catch {
      return null;
    }
  };
  return {
    here: "Mac",
    approve: "with Touch ID",
    opensWith: "Touch ID",
    make: "Use Touch ID",
    kind: "device",
    label: () => "Vorn on Mac",
    can: async () => null,
    myWay(vault) {
      try {
        return storage().getItem(kWayKey + vault);
      } catch {
        return null;
      }
    },
    keepWay(vault, id) {
      storage().setItem(kWayKey + vault, id);
    },
    forgetWay(vault, id) {
      try {
        storage().removeItem(kWayKey + vault);
      } catch {
        // A storage failure leaves nothing to forget here.
      }
      if (id) commands.vaultSecretForget(id).catch(() => {});
    },
    secretOf,
    async newSecret({ id }) {
      try {
        await commands.vaultSecretNew(id);
      } catch (rejection) {
        return { problem: bridge.secretProblem(rejection) };
      }
      const secret = await secretOf({ id, kind: "device", label: "", wrapped: "" });
      if (secret) return { secret };
      commands.vaultSecretForget(id).catch(() => {});
      return { problem: "cancelled" };
    },
    exportFile: { pick: () => commands.vaultExportPick(), remove: () => commands.vaultExportRemove() },
    exchange: {
      take: () => commands.vaultExchangeTake().catch((error: unknown) => {
        throw new Error(typeof error === "string" ? error : "They didn't come across. Try again from Passwords.");
      }),
    },
  };
}

/** Whether a user agent is a Mac's: the only one offered a holder. */
export function isMacUserAgent(agent: string): boolean {
  return agent.includes("Macintosh") || agent.includes("Mac OS X");
}

/** "on this Mac" for the Mac's holder, else "in this browser". */
export function placePhrase(holder: Pick<VaultHolder, "here">): string {
  return holder.here === "Mac" ? "on this Mac" : "in this browser";
}

