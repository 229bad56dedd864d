// Stands in for the vorn's apps screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function VornAppsStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Vorn's apps" route={route} />;
}
