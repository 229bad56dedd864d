// Stands in for the organisation screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function OrganisationStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Organisation" route={route} />;
}
