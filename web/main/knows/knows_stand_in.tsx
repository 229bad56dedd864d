// Stands in for the what vorn knows screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function KnowsStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="What Vorn knows" route={route} />;
}
