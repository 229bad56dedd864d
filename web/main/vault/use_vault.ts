// The vault hook of every vault screen: the vault page, this device's way,
// the vault's state, and opening the vault here. It needs the shell's holder.
import { useCallback, useReducer } from "react";
import { service } from "../../bridge/service";
import { useShell } from "../shell/shell";
import type { VaultPage } from "./crypto";
import type { VaultHolder } from "./holder";
import { readVaultPage } from "./page";
import { openVault, vaultState, type OpenProblem, type VaultState } from "./state";

export interface VaultHook {
  holder: VaultHolder;
  page: VaultPage | undefined;
  mine: string | null;
  state: VaultState | null;
  failed: boolean;
  refetch: () => Promise<unknown>;
  changed: () => void;
  open: (page: VaultPage) => Promise<{ vaultKey: Uint8Array<ArrayBuffer> } | { problem: OpenProblem }>;
}

export function useVault({ enabled = true, poll }: { enabled?: boolean; poll?: number | false } = {}): VaultHook {
  const holder = useShell().vault;
  if (!holder) throw new Error("useVault() without a vault holder");
  const utils = service.useUtils();
  const query = service.vorn.apps.vault.useQuery(undefined, { enabled, refetchInterval: poll || false, select: readVaultPage });
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const page = query.data;
  const mine = page ? holder.myWay(page.vault) : null;
  const changed = useCallback(() => {
    void utils.vorn.apps.vault.invalidate();
    rerender();
  }, [utils]);
  return {
    holder,
    page,
    mine,
    state: page ? vaultState(page, mine) : null,
    failed: query.isError && !page,
    refetch: () => query.refetch(),
    changed,
    open: (p) => openVault(holder, p),
  };
}
