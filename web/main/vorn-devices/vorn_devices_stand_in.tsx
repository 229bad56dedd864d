// Stands in for the vorn's devices screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function VornDevicesStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Vorn's devices" route={route} />;
}
