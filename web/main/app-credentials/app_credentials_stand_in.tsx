// Stands in for the app credentials screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function AppCredentialsStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="App credentials" route={route} />;
}
