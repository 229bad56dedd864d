// The client's hold on the session: the current mark, who hears it change,
// and the recovery bookkeeping that decides when repeated refusals mean the
// session is gone.

export type Listener = (mark: string | null) => void;

/** Within this long after a new mark, refusals are counted but never sign out. */
export const kRecoveryGraceMs = 10_000;

export interface SessionStore {
  get(): string | null;
  set(mark: string | null): void;
  onChange(listener: Listener): () => void;
  setOnUnauthorized(handler: (() => void) | null): void;
  /** A call succeeded: the refusal count starts again. */
  succeeded(): void;
  /** A call started under `markAtStart` was refused as unauthorized. */
  refused(markAtStart: string | null, path: string): void;
}

export function createSessionStore(now: () => number = Date.now,
  warn: (line: string, facts: unknown) => void = console.warn): SessionStore {
  let mark: string | null = null;
  let deadline = 0;
  let refusals = 0;
  let onUnauthorized: (() => void) | null = null;
  const listeners = new Set<Listener>();
  return {
    get: () => mark,
    set(next) {
      const changed = next !== mark;
      mark = next;
      deadline = next === null ? 0 : now() + kRecoveryGraceMs;
      refusals = 0;
      if (changed) for (const listener of [...listeners]) listener(next);
    },
    onChange(listener) {
      listeners.add(listener);
      return () => { listeners.delete(listener); };
    },
    setOnUnauthorized(handler) { onUnauthorized = handler; },
    succeeded() { refusals = 0; },
    refused(markAtStart, path) {
      // A refusal of a call made for an account that is no longer held says
      // nothing about the one that is.
      if (mark === null || markAtStart !== mark) return;
      refusals += 1;
      if (now() > deadline && refusals >= 2) {
        refusals = 0;
        warn("auth.session_recovery_fired", { path });
        onUnauthorized?.();
      }
    },
  };
}
