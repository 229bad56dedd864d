// Stands in for the app certificate screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function AppCertificateStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="App certificate" route={route} />;
}
