// Stands in for the vorn's account screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function VornAccountStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Vorn's account" route={route} />;
}
