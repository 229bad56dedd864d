// The signed-in window's decisions that need no page: the result of an
// application sign-in come back through a deep link, and where it leads.
import type { Route, SignInResult } from "./router";

export const kTripKey = "sign-in.trip";
export const kTripMostMs = 30 * 60_000;

const list = (value: string | null) => (value ?? "").split(",").filter((item) => item !== "");

/** An "apps-back" payload read as query text; null unless it has `error` or `org`. */
export function parseAppsBack(payload: unknown): SignInResult | null {
  if (typeof payload !== "string") return null;
  const query = new URLSearchParams(payload.startsWith("?") ? payload.slice(1) : payload);
  if (!query.has("error") && !query.has("org")) return null;
  const result: SignInResult = {
    error: query.get("error"),
    allowed: list(query.get("allowed")),
    refused: list(query.get("refused")),
    asked: list(query.get("asked")),
  };
  const org = query.get("org");
  if (org !== null) result.org = org;
  const account = query.get("account");
  if (account !== null) result.account = account;
  const added = query.get("added");
  if (added === "1") result.added = true;
  else if (added === "0") result.added = false;
  return result;
}

export interface Trip {
  s?: string;
  org?: string;
  to: Route;
  key?: string;
  at: number;
  back?: SignInResult;
  seen?: boolean;
}

/** Where a sign-in result leads: the waiting trip's route, or the apps screen. `trip` is the stored text. */
export function appsBackRoute(result: SignInResult, stored: string | null, now: number):
  { route: Route; trip: Trip | null } {
  let trip: Trip | null = null;
  try {
    const parsed = stored === null ? null : (JSON.parse(stored) as Partial<Trip> | null);
    if (parsed && typeof parsed === "object" && typeof parsed.at === "number" && parsed.to && typeof parsed.to === "object"
      && typeof (parsed.to as { name?: unknown }).name === "string") {
      trip = parsed as Trip;
    }
  } catch {
    trip = null;
  }
  if (trip && now - trip.at < kTripMostMs && (result.org === undefined || trip.org === result.org)) {
    const back: Trip = { ...trip, back: result };
    return { route: trip.to, trip: back };
  }
  return { route: { name: "apps", back: result }, trip: null };
}

/** What the person is looking at, for `on_screen`. */
export function lookingAt(route: Route): { vorn: string | null; task: string | null; looking: boolean } {
  const vorn = route.name === "task" || route.name === "vorn" ? route.vorn ?? null : null;
  const task = route.name === "task" ? route.id : null;
  return { vorn, task, looking: route.name === "chat" || route.name === "task" || route.name === "vorn" };
}

/** Whether the first plan offer opens the plan screen. */
export function offersPlan(usage: { comped?: boolean; plan?: { monthlyPriceCents?: number } | null },
  organisation: { active?: unknown } | null): boolean {
  if (usage.comped) return false;
  if (organisation?.active) return false;
  return !((usage.plan?.monthlyPriceCents ?? 0) > 0);
}
