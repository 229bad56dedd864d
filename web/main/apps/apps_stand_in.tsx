// Stands in for the apps screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function AppsStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Apps" route={route} />;
}
