// The state router of the signed-in window: exactly one route record, no
// history. A route's restart key remounts its screen when it changes.
import { createContext, useContext, type ReactNode } from "react";

export type Route =
  | { name: "chat"; asks?: string; draft?: string }
  | { name: "task"; id: string; vorn?: string; asks?: string }
  | { name: "computer"; id?: string }
  | { name: "you" }
  | { name: "settings"; vorn?: string }
  | { name: "new-vorn" }
  | { name: "vorn"; vorn: string; asks?: string }
  | { name: "knows"; note?: string }
  | { name: "watches"; watch?: string }
  | { name: "apps"; view?: "add" | "connected"; back?: SignInResult }
  | { name: "app"; id: string; account?: string; vorn?: string }
  | { name: "vorn-apps"; vorn: string }
  | { name: "vorn-devices"; vorn: string }
  | { name: "vorn-account"; vorn: string; org: string; account: string }
  | { name: "weather-add" }
  | { name: "app-sign-in"; org: string; title: string; permissions: unknown; back: Route; account?: string; by?: string }
  | { name: "app-certificate"; org: string; app: string; screen: string; permissions: unknown }
  | { name: "bot-connect"; screen: "make" | "key" | "done"; username?: string; vorn?: string }
  | { name: "app-credentials"; url: string; title: string; redirect: string }
  | { name: "plan"; firstRun?: boolean }
  | { name: "invite-people" }
  | { name: "shared-links" }
  | { name: "vault"; view?: "add" | "list" | "import" | "from-app" | "exchange" | "recover" | "settings"; kind?: string }
  | { name: "vault-item"; id: string }
  | { name: "organisation"; view?: "start" | "people"; invite?: string }
  | { name: "join"; token: string }
  | { name: "add"; step: "choose" | "computer" | "tv" | "tv-code" | "tv-allow" | "tv-done"; id?: string };

export type RouteName = Route["name"];

/** What an application sign-in in the browser came back with. */
export interface SignInResult {
  error: string | null;
  org?: string;
  allowed: string[];
  refused: string[];
  asked: string[];
  account?: string;
  added?: boolean;
}

/** Every route name, in the table's order. */
export const kRouteNames: RouteName[] = ["chat", "task", "computer", "you", "settings", "new-vorn", "vorn", "knows",
  "watches", "apps", "app", "vorn-apps", "vorn-devices", "vorn-account", "weather-add", "app-sign-in",
  "app-certificate", "bot-connect", "app-credentials", "plan", "invite-people", "shared-links", "vault", "vault-item",
  "organisation", "join", "add"];

const field = (route: Route, name: string): string => {
  const value = (route as unknown as Record<string, unknown>)[name];
  return value === undefined || value === null ? "" : String(value);
};

/** The key that makes a route's screen start afresh when it changes. */
export function restartKey(route: Route): string {
  const of = (...names: string[]) => [route.name, ...names.map((n) => field(route, n))].join("\u0000");
  switch (route.name) {
    case "task": return of("vorn", "id");
    case "computer": return of("id");
    case "settings": case "vorn": case "vorn-apps": case "vorn-devices": return of("vorn");
    case "app": return of("vorn", "id", "account");
    case "vorn-account": return of("vorn", "org", "account");
    case "app-sign-in": return [route.name, field(route, "org"), route.by ?? "telegram"].join("\u0000");
    case "app-certificate": return of("org", "screen");
    case "bot-connect": return of("screen");
    case "vault": return route.view === "add" || route.view === "list" ? of("view", "kind") : of("view");
    case "vault-item": return of("id");
    case "join": return of("token");
    default: return route.name;
  }
}

const kVornRoutes = new Set<RouteName>(["vorn", "task", "settings", "app", "bot-connect", "vorn-apps", "vorn-account",
  "vorn-devices"]);

/** The current Vorn of a route: its `vorn` on the routes that carry one, else nothing. */
export function currentVorn(route: Route): { vorn: string } | undefined {
  if (!kVornRoutes.has(route.name)) return undefined;
  const vorn = (route as { vorn?: string }).vorn;
  return vorn ? { vorn } : undefined;
}

export interface Nav {
  route: Route;
  go: (route: Route) => void;
}

const NavContext = createContext<Nav | null>(null);

export function NavProvider({ value, children }: { value: Nav; children: ReactNode }) {
  return <NavContext.Provider value={value}>{children}</NavContext.Provider>;
}

export function useNav(): Nav {
  const value = useContext(NavContext);
  if (!value) throw new Error("useNav() outside the signed-in window");
  return value;
}

export function useCurrentVorn(): { vorn: string } | undefined {
  return currentVorn(useNav().route);
}
