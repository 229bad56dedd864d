// Stands in for the add weather screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function WeatherAddStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Add weather" route={route} />;
}
