// Stands in for the plan screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function PlanStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Plan" route={route} />;
}
