// Stands in for the invite people screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function InvitePeopleStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Invite people" route={route} />;
}
