// Stands in for the vorn screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function VornStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Vorn" route={route} />;
}
