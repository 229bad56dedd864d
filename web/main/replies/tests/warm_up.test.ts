// The warm-up's scheduling: nothing before the delay, rounds only in idle
// slices (more than one while the slice has time), done once with the time
// the rounds took, and a cancel stops what has not run.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { replyPieces } from "../markdown";
import { warmRepliesWhenIdle } from "../warm_up";

let idle: { run: (deadline: IdleDeadline) => void; id: number }[] = [];
let ids = 0;

beforeEach(() => {
  vi.useFakeTimers();
  idle = [];
  vi.stubGlobal("requestIdleCallback", (run: (deadline: IdleDeadline) => void) => {
    idle.push({ run, id: ++ids });
    return ids;
  });
  vi.stubGlobal("cancelIdleCallback", (id: number) => {
    idle = idle.filter((slice) => slice.id !== id);
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** Runs the next idle slice with `remaining` milliseconds that stay as they are. */
const slice = (remaining: number) => idle.shift()!.run({ didTimeout: false, timeRemaining: () => remaining });

describe("the parser's warm-up", () => {
  it("waits for its delay, then runs its rounds in idle slices and says when it is done", () => {
    const done = vi.fn();
    warmRepliesWhenIdle({ delayMs: 3_000, rounds: 3, done });
    vi.advanceTimersByTime(2_999);
    expect(idle).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(idle).toHaveLength(1);
    slice(0); // a slice without time left still runs one round
    expect(done).not.toHaveBeenCalled();
    slice(50); // the other two in one slice with time to spare
    expect(idle).toHaveLength(0);
    expect(done).toHaveBeenCalledTimes(1);
    expect(done.mock.calls[0]![0]).toBeGreaterThanOrEqual(0);
  });

  it("a cancel before the delay or between slices stops the rest", () => {
    const early = vi.fn();
    warmRepliesWhenIdle({ delayMs: 100, rounds: 2, done: early })();
    vi.advanceTimersByTime(1_000);
    expect(idle).toHaveLength(0);

    const later = vi.fn();
    const cancel = warmRepliesWhenIdle({ delayMs: 0, rounds: 2, done: later });
    vi.advanceTimersByTime(0);
    slice(0);
    expect(idle).toHaveLength(1);
    cancel();
    expect(idle).toHaveLength(0);
    expect(early).not.toHaveBeenCalled();
    expect(later).not.toHaveBeenCalled();
  });

  it("leaves what a reply reads as it was", () => {
    const text = "## Sources\n\n- [One](https://example.com/1)\n- [Two](https://example.com/2)\n\n| a | b |\n|---|---|\n| 1 | 2 |";
    const before = replyPieces(text);
    warmRepliesWhenIdle({ delayMs: 0, rounds: 2 });
    vi.advanceTimersByTime(0);
    slice(50);
    expect(replyPieces(text)).toEqual(before);
  });
});
