// Keeps the browser's pass to the person's files: carried again at the
// later of a minute from now and an hour before it expires; tried again a
// minute after a failure; stopped when none is given.
import type { FilesPass } from "./transport";

export const kPassRetryMs = 60_000;
export const kPassLeadMs = 3_600_000;

/** Starts carrying the pass; the returned function cancels the pending timer. */
export function keepFilesPass(pass: FilesPass, now: () => number = Date.now,
  onCarried: () => void = () => {}): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const schedule = (ms: number) => {
    if (!stopped) timer = setTimeout(run, ms);
  };
  const run = () => {
    timer = null;
    pass.carry().then((expires) => {
      if (stopped) return;
      onCarried();
      if (expires === null) return;
      const at = Math.max(now() + kPassRetryMs, expires * 1000 - kPassLeadMs);
      schedule(at - now());
    }, () => schedule(kPassRetryMs));
  };
  run();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}
