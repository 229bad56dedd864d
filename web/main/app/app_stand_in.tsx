// Stands in for the app screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function AppStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="App" route={route} />;
}
