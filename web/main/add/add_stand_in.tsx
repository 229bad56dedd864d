// Stands in for the add screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function AddStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Add" route={route} />;
}
