// Stands in for the settings screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function SettingsStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Settings" route={route} />;
}
