// Stands in for the new vorn screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function NewVornStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="New Vorn" route={route} />;
}
