// Stands in for the vault screen until it is built; with a vault holder the
// item and import views are already there.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";
import { useShell } from "../shell/shell";
import { vaultItemView } from "./items/screens";

export function VaultStandIn({ route }: { route: Route }) {
  const holder = useShell().vault;
  return (holder ? vaultItemView(route) : null) ?? <ScreenStandIn title="Vault" route={route} />;
}
