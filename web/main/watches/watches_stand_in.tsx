// Stands in for the watches screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function WatchesStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Watches" route={route} />;
}
