// The sheet's order: the asks in the order first seen, new ones appended. The
// current ask stays while it isn't done; when it leaves the pile it stays 1.5
// seconds as "leaving" (showing how it was settled), then counts as done and
// the next one (wrapping) takes its place. Times are given, never read.
export const kLeavingMs = 1500;

export interface SheetState {
  order: string[];
  shown: string | null;
  leaving: { id: string; until: number } | null;
  done: string[];
}

export interface SheetView {
  state: SheetState;
  /** The ask shown (null: the sheet closes). */
  current: string | null;
  leaving: boolean;
  /** "{i} of {n}" among the asks not done, when there are two or more. */
  place: string | null;
  /** When to look again (the end of the leaving time), if at all. */
  wakeAt: number | null;
}

export const openSheet = (at: string | null): SheetState => ({ order: [], shown: at, leaving: null, done: [] });

function nextAfter(order: readonly string[], from: string | null, usable: (id: string) => boolean, step: 1 | -1 = 1): string | null {
  if (order.length === 0) return null;
  const start = from === null ? -1 : order.indexOf(from);
  for (let k = 1; k <= order.length; k++) {
    const at = start < 0 && step === 1 ? k - 1 : (((start + step * k) % order.length) + order.length) % order.length;
    if (usable(order[at]!)) return order[at]!;
  }
  return null;
}

/** The sheet against the pile's identifiers at `now`. */
export function viewSheet(before: SheetState, pile: readonly string[], now: number): SheetView {
  const inPile = new Set(pile);
  const order = [...before.order, ...pile.filter((id) => !before.order.includes(id))];
  const done = new Set(before.done);
  let { shown, leaving } = before;
  const usable = (id: string) => !done.has(id) && inPile.has(id);
  let isLeaving = false;
  if (shown !== null && !done.has(shown) && !inPile.has(shown) && order.includes(shown)) {
    if (leaving?.id !== shown) leaving = { id: shown, until: now + kLeavingMs };
    if (now < leaving.until) isLeaving = true;
    else {
      done.add(shown);
      leaving = null;
    }
  } else if (shown !== null && !order.includes(shown)) {
    shown = null;
  }
  if (!isLeaving && (shown === null || !usable(shown))) {
    shown = nextAfter(order, shown, usable);
    if (leaving && leaving.id !== shown) leaving = null;
  }
  const open = order.filter((id) => !done.has(id) && (inPile.has(id) || (isLeaving && id === shown)));
  const state: SheetState = { order, shown, leaving, done: [...done] };
  return {
    state,
    current: shown,
    leaving: isLeaving,
    place: shown !== null && open.length >= 2 ? `${open.indexOf(shown) + 1} of ${open.length}` : null,
    wakeAt: isLeaving && leaving ? leaving.until : null,
  };
}

/** The sheet moved to the next (or previous) ask still waiting. */
export function stepSheet(state: SheetState, pile: readonly string[], step: 1 | -1): SheetState {
  const inPile = new Set(pile);
  const done = new Set(state.done);
  if (state.shown !== null && !inPile.has(state.shown)) done.add(state.shown);
  const shown = nextAfter(state.order, state.shown, (id) => !done.has(id) && inPile.has(id), step) ?? state.shown;
  return { ...state, shown, leaving: null, done: [...done] };
}

/** An ask answered here: done at once, no leaving time. */
export function answeredHere(state: SheetState, id: string): SheetState {
  return state.done.includes(id) ? state : { ...state, done: [...state.done, id] };
}

/**
 * Opening by identifiers (a route naming asks, comma-separated): nothing until
 * the pile has loaded; the first named ask in the pile opens the sheet;
 * loaded and none there, the request is dropped.
 */
export function openingStep(opening: string | undefined, pile: readonly string[], loaded: boolean):
  { kind: "wait" } | { kind: "open"; at: string } | { kind: "drop" } {
  if (!opening) return { kind: "drop" };
  if (!loaded) return { kind: "wait" };
  const named = opening.split(",").map((s) => s.trim()).filter(Boolean);
  const at = named.find((id) => pile.includes(id));
  return at ? { kind: "open", at } : { kind: "drop" };
}
