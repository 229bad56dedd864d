// Stands in for the you screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function YouStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="You" route={route} />;
}
