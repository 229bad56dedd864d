// Stands in for the app sign-in screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function AppSignInStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="App sign-in" route={route} />;
}
