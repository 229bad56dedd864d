// Stands in for the chat screen until it is built.
import type { Route } from "../router";
import { ScreenStandIn } from "../screen_stand_in";

export function ChatStandIn({ route }: { route: Route }) {
  return <ScreenStandIn title="Chat" route={route} />;
}
