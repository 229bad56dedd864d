// The listen hook for components; apart from events.ts, so that pages without
// a component renderer (the overlays) can listen without bringing one in.
import { useEffect, useRef } from "react";
import { held, listen, type Handler } from "./events";

/** Listens while the component is shown; `enabled` false keeps it off. */
export function useListen<T = unknown>(event: string, handler: Handler<T>, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return undefined;
    return held(listen<T>(event, (payload) => latest.current(payload)));
  }, [event, enabled]);
}
