// Stands in for the join screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function JoinStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Join" route={route} />;
}
