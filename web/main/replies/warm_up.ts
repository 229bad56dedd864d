// The reply parser's warm-up: a while after the window opens, at idle, the
// parser and the splitter run over a small sample reply, a round per idle
// slice, so that the engine has compiled and optimised their code before the
// first long reply comes (a first parse in a page where nothing is compiled
// yet takes several times a warm one).
import { warmReplyParser } from "./markdown";

/** How long after the window opens the warm-up starts: a short visit pays nothing. */
export const kWarmUpDelayMs = 3_000;
/** Rounds over the sample: about what the engine takes to optimise the parser's hot code. */
export const kWarmUpRounds = 64;
/** The longest an idle slice waits while the page stays busy. */
const kIdleTimeoutMs = 1_000;

export interface WarmUpOptions {
  delayMs?: number;
  rounds?: number;
  /** Called once every round has run, with the milliseconds they took together. */
  done?: (spentMs: number) => void;
}

/** Schedules the warm-up; the returned function cancels what has not run yet. */
export function warmRepliesWhenIdle({ delayMs = kWarmUpDelayMs, rounds = kWarmUpRounds, done }: WarmUpOptions = {}): () => void {
  if (typeof requestIdleCallback !== "function") return () => {};
  let left = rounds;
  let spent = 0;
  let idle = 0;
  const step = (deadline: IdleDeadline) => {
    idle = 0;
    do {
      const started = performance.now();
      warmReplyParser(1);
      spent += performance.now() - started;
      left--;
    } while (left > 0 && deadline.timeRemaining() > 5);
    if (left > 0) idle = requestIdleCallback(step, { timeout: kIdleTimeoutMs });
    else done?.(spent);
  };
  const timer = setTimeout(() => {
    idle = requestIdleCallback(step, { timeout: kIdleTimeoutMs });
  }, delayMs);
  return () => {
    clearTimeout(timer);
    if (idle !== 0) cancelIdleCallback(idle);
  };
}
