// Stands in for the task screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function TaskStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Task" route={route} />;
}
