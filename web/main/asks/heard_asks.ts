// The asks heard on the live stream, one store for the whole page: the last
// heard state of each ask by identifier. Every screen reads the same store;
// the window reports the settled ones to the shell.
import type { HeardAsk } from "../live/schema";
import { isAskId } from "./ids";

export type Heard = Omit<HeardAsk, "type">;

export interface HeardAsks {
  /** Every heard ask, in the order first heard. */
  get(): Heard[];
  /** Calls `listener` after each change; gives the function that stops it. */
  subscribe(listener: () => void): () => void;
  /** Keeps `ask` in place of the ask with its identifier, and tells every listener. */
  heard(ask: Heard): void;
}

/** The most asks kept; the oldest go first. */
export const kHeardLimit = 500;

export function makeHeardAsks(): HeardAsks {
  const byId = new Map<string, Heard>();
  const listeners = new Set<() => void>();
  let snapshot: Heard[] = [];
  return {
    get: () => snapshot,
    subscribe(listener) {
      listeners.add(listener);
      return () => { listeners.delete(listener); };
    },
    heard(ask) {
      if (byId.has(ask.id)) byId.set(ask.id, ask);
      else {
        byId.set(ask.id, ask);
        while (byId.size > kHeardLimit) byId.delete(byId.keys().next().value as string);
      }
      snapshot = [...byId.values()];
      for (const listener of [...listeners]) listener();
    },
  };
}

/** The page's store. */
export const heardAsks: HeardAsks = makeHeardAsks();

/** The heard asks no longer open, by identifier (a screen's `left`). */
export function leftAsks(heard: readonly Heard[]): Map<string, Heard> {
  return new Map(heard.filter((a) => a.status !== "open").map((a) => [a.id, a]));
}

/**
 * The settled asks to report to the shell: heard, no longer open, of the ask
 * identifier form, and not reported before (`reported` is updated).
 */
export function settledToReport(heard: readonly Heard[], reported: Set<string>): string[] {
  const ids: string[] = [];
  for (const ask of heard) {
    if (ask.status === "open" || reported.has(ask.id) || !isAskId(ask.id)) continue;
    reported.add(ask.id);
    ids.push(ask.id);
  }
  return ids;
}

/** Reports every settled ask the page hears, once, while the window lives. */
export function reportSettled(store: HeardAsks, report: (id: string) => void): () => void {
  const reported = new Set<string>();
  const run = () => { for (const id of settledToReport(store.get(), reported)) report(id); };
  run();
  return store.subscribe(run);
}
