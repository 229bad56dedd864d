// Stands in for the computer screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function ComputerStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Computer" route={route} />;
}
