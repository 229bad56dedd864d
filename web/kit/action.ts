// The single-flight action hook: one run at a time, and a failure shows the
// action's own fixed text, never the error's.
import { useCallback, useRef, useState } from "react";

export interface Action<A extends unknown[]> {
  busy: boolean;
  failed: string | null;
  start: (...args: A) => void;
}

export function useAction<A extends unknown[]>(operation: (...args: A) => Promise<unknown>, failure: string): Action<A> {
  const running = useRef(false);
  const latest = useRef(operation);
  latest.current = operation;
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const start = useCallback((...args: A) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setFailed(null);
    let run: Promise<unknown>;
    try {
      run = Promise.resolve(latest.current(...args));
    } catch (error) {
      run = Promise.reject(error);
    }
    run.then(() => {}, () => setFailed(failure)).finally(() => {
      running.current = false;
      setBusy(false);
    });
  }, [failure]);
  return { busy, failed, start };
}
