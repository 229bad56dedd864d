// The vault's card on the main Vorn's settings screen, shown when the shell
// has a vault holder.
import { Lock } from "lucide-react";
import { useNav } from "../router";
import { useShell } from "../shell/shell";
import { placePhrase } from "./holder";
import { vaultCardLine } from "./texts";
import { useVault } from "./use_vault";

export function VaultCard() {
  return useShell().vault ? <HeldVaultCard /> : null;
}

function HeldVaultCard() {
  const { go } = useNav();
  const vault = useVault();
  return (
    <button type="button" className="control panel pad-16 flex flex-1 min-w-[160px] flex-col gap-[4px] text-left border-0" onClick={() => go({ name: "vault" })}>
      <span className="font-medium text-label">Vault</span>
      <span className="caption tone-text-quiet">{vaultCardLine(vault.state, vault.page, placePhrase(vault.holder))}</span>
      <span className="flex tone-text-quiet" aria-hidden="true"><Lock size={16} /></span>
    </button>
  );
}
