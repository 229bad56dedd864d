// Stands in for the connect a bot screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function BotConnectStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Connect a bot" route={route} />;
}
