// The sign-in trip: what a screen that sends the person to a sign-in page
// keeps in session storage, so the result finds its way back even to a new
// instance of the page within 30 minutes. Reading keeps the parsed value while
// the stored text is unchanged; every write tells every subscriber.
import { useCallback, useSyncExternalStore } from "react";
import { readStored, writeStored } from "../../kit";
import { kRouteNames, type Route, type SignInResult } from "../router";
import { resultOrg } from "./model";

export const kTripStoreKey = "sign-in.trip";
export const kTripLifeMs = 1_800_000;

export interface SignInRequest {
  org: string;
  permissions: string[];
  account?: string;
  url?: string;
}

export interface Trip {
  s: SignInRequest;
  to: Route;
  key: string;
  at: number;
  back?: SignInResult;
  seen?: boolean;
}

export interface TripStorage {
  read(): string | null;
  write(text: string | null): void;
}

export const sessionTripStorage: TripStorage = {
  read: () => readStored(kTripStoreKey, "session"),
  write: (text) => writeStored(kTripStoreKey, text, "session"),
};

const isStrings = (value: unknown): value is string[] => Array.isArray(value) && value.every((v) => typeof v === "string");

function isResult(value: unknown): value is SignInResult {
  if (value === null || typeof value !== "object") return false;
  const r = value as Record<string, unknown>;
  return (r.error === null || typeof r.error === "string") && isStrings(r.allowed) && isStrings(r.refused)
    && isStrings(r.asked) && (r.org === undefined || typeof r.org === "string");
}

/** A stored trip read back, or null when the text isn't one. */
export function parseTrip(text: string | null): Trip | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== "object") return null;
  const t = value as Record<string, unknown>;
  const s = t.s as Record<string, unknown> | null | undefined;
  if (!s || typeof s !== "object" || typeof s.org !== "string" || !isStrings(s.permissions)) return null;
  if (s.account !== undefined && typeof s.account !== "string") return null;
  if (s.url !== undefined && typeof s.url !== "string") return null;
  const to = t.to as { name?: unknown } | null | undefined;
  if (!to || typeof to !== "object" || typeof to.name !== "string" || !(kRouteNames as string[]).includes(to.name)) return null;
  if (typeof t.key !== "string" || typeof t.at !== "number" || !Number.isFinite(t.at)) return null;
  if (t.back !== undefined && !isResult(t.back)) return null;
  return value as Trip;
}

export interface TripStore {
  /** The waiting trip, or null when there is none or it is older than 30 minutes. */
  read(): Trip | null;
  write(trip: Trip | null): void;
  subscribe(listener: () => void): () => void;
}

export function createTripStore(storage: TripStorage, now: () => number): TripStore {
  const listeners = new Set<() => void>();
  let cachedText: string | null = null;
  let cached: Trip | null = null;
  return {
    read() {
      const text = storage.read();
      if (text !== cachedText) {
        cachedText = text;
        cached = parseTrip(text);
      }
      if (cached && !(now() - cached.at < kTripLifeMs)) return null;
      return cached;
    },
    write(trip) {
      storage.write(trip === null ? null : JSON.stringify(trip));
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The page's one trip store. */
export const tripStore = createTripStore(sessionTripStorage, () => Date.now());

/** A result has come back: the route of the trip waiting for it, or null (and the trip is gone). */
export function arrived(result: SignInResult, store: TripStore = tripStore): Route | null {
  const trip = store.read();
  const org = resultOrg(result);
  if (trip && (org === undefined || trip.s.org === org)) {
    store.write({ ...trip, back: result, seen: false });
    return trip.to;
  }
  store.write(null);
  return null;
}

export interface BeginDeps {
  begin: (request: SignInRequest) => Promise<{ link: string }>;
  openSignIn: (url: string) => void;
  /** Opens the apps screen with a result when no trip waits for it. */
  openApps: (back: SignInResult) => void;
  store?: TripStore;
  now?: () => number;
}

/** The result a sign-in that couldn't start comes back with, so a card always shows. */
export const unavailableResult = (request: SignInRequest): SignInResult => ({
  error: "unavailable", ...(request.org === "mcp" ? {} : { org: request.org }), allowed: [], refused: [],
  asked: [...request.permissions],
});

/** Starts a sign-in: keeps the trip (or removes any), asks for the page and opens it. */
export async function beginSignIn(request: SignInRequest, trip: { to: Route; key: string } | undefined,
  deps: BeginDeps): Promise<void> {
  const store = deps.store ?? tripStore;
  const now = deps.now ?? Date.now;
  const kept: Trip | null = trip ? { s: request, to: trip.to, key: trip.key, at: now() } : null;
  store.write(kept);
  let link: string;
  try {
    link = (await deps.begin(request)).link;
  } catch {
    const back = unavailableResult(request);
    if (kept) store.write({ ...kept, back, seen: false });
    else deps.openApps(back);
    return;
  }
  deps.openSignIn(link);
}

export interface TripView {
  back: SignInResult | undefined;
  began: SignInRequest | undefined;
  fresh: boolean;
  seen: () => void;
  done: () => void;
}

/** The trip as the screen that started it sees it. */
export function tripView(trip: Trip | null, key: string, store: TripStore): TripView {
  const mine = trip !== null && trip.key === key ? trip : null;
  return {
    back: mine?.back,
    began: mine?.s,
    fresh: mine?.back !== undefined && mine.seen !== true,
    seen: () => {
      const current = store.read();
      if (current && current.key === key && current.back && !current.seen) store.write({ ...current, seen: true });
    },
    done: () => {
      const current = store.read();
      if (current && current.key === key) store.write(null);
    },
  };
}

export function useTrip(key: string, store: TripStore = tripStore): TripView {
  const subscribe = useCallback((listener: () => void) => store.subscribe(listener), [store]);
  const trip = useSyncExternalStore(subscribe, () => store.read());
  return tripView(trip, key, store);
}
