// A sign-in result coming back: as an "apps-back" event in the shell, or in
// the page address's query in a browser (read once, then taken out of the
// address). A trip waiting for it opens its own screen; otherwise the apps
// screen shows the result's card.
import { useEffect, useRef } from "react";
import { parseAppsBack } from "../behaviours";
import type { Route, SignInResult } from "../router";
import { arrived } from "./trip";

/** Where a result leads: the waiting trip's route, else the apps screen with its card. */
export const resultRoute = (result: SignInResult): Route => arrived(result) ?? { name: "apps", back: result };

const kResultKeys = ["error", "org", "allowed", "refused", "asked", "account", "added"];

/** Reads a result from the page address once, removing it from the address. */
export function BrowserAppsBack({ go }: { go: (route: Route) => void }) {
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    done.current = true;
    const result = parseAppsBack(window.location.search);
    if (!result) return;
    const clean = new URL(window.location.href);
    for (const key of kResultKeys) clean.searchParams.delete(key);
    window.history.replaceState(window.history.state, "", clean.href);
    go(resultRoute(result));
  }, [go]);
  return null;
}
