// Stands in for the shared links screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function SharedLinksStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Shared links" route={route} />;
}
