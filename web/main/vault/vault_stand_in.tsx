// Stands in for the vault screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function VaultStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Vault" route={route} />;
}
