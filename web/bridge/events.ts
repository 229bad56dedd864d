// Events between the pages and the backend, through the shell's event service.
import { kAnyWindow, kEventCommands, shell, type EventEnvelope } from "./shell";

export type Unlisten = () => void;
export type Handler<T> = (payload: T) => void;

async function register<T>(event: string, handler: Handler<T>, once: boolean): Promise<Unlisten> {
  const page = shell();
  let unlisten: Unlisten | undefined;
  let gone = false;
  const callback = page.registerCallback((value) => {
    if (once) {
      // A one-time listener takes itself off before its handler runs.
      gone = true;
      unlisten?.();
    }
    handler((value as EventEnvelope<T> | null | undefined)?.payload as T);
  }, false);
  const id = (await page.invoke(kEventCommands.listen, {
    event,
    target: kAnyWindow,
    handler: callback,
  })) as number;
  let done = false;
  unlisten = () => {
    if (done) return;
    done = true;
    page.listeners.forget(event, id);
    void page.invoke(kEventCommands.unlisten, { event, eventId: id }).catch(() => {});
  };
  if (gone) unlisten();
  return unlisten;
}

/** Listens to `event` sent to any window; the handler gets the envelope's payload. */
export function listen<T = unknown>(event: string, handler: Handler<T>): Promise<Unlisten> {
  return register(event, handler, false);
}

/** Listens for one delivery of `event`; the listener is gone before the handler runs. */
export function listenOnce<T = unknown>(event: string, handler: Handler<T>): Promise<Unlisten> {
  return register(event, handler, true);
}

/** Sends `event` to every listener, in the backend and in every page. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await shell().invoke(kEventCommands.emit, { event, payload: payload ?? null });
}

/** Sends `event` to the windows labelled `target`. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await shell().invoke(kEventCommands.emitTo, { target, event, payload: payload ?? null });
}

/**
 * Ties a listen to a lifetime: the returned stop function unlistens now when
 * the listen has settled, or as soon as it settles when it has not yet.
 * A listen that fails leaves the page without the event; nothing is retried.
 */
export function held(pending: Promise<Unlisten>): () => void {
  let stopped = false;
  let unlisten: Unlisten | undefined;
  pending.then((settled) => {
    if (stopped) settled();
    else unlisten = settled;
  }, () => {});
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten?.();
  };
}
