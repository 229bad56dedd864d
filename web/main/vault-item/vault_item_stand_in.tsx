// Stands in for the vault item screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function VaultItemStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Vault item" route={route} />;
}
