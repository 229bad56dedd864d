import { describe, expect, it } from "vitest";
import type { AppStatus } from "../../bridge/commands";
import { statusLine, statusReader, working, type Reading } from "../status";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => { resolve = yes; reject = no; });
  return { promise, resolve, reject };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function status(over: Partial<AppStatus> & { computer?: string | null; connected?: boolean }): AppStatus {
  return {
    noun: "PC", asks: false, shop: null, permissions: { screen: true, input: true },
    agent: { running: true, connected: over.connected ?? false }, paused: over.paused ?? false,
    settings: { shop: null, computer_id: over.computer ?? null, folders: [], terminal: false, apps: null,
      paused: false, share_internet: false },
    doing: over.doing ?? null, update: null, mic: null, internet: { carried: [] },
  };
}

describe("statusReader", () => {
  it("runs one read at a time; asks while one runs make exactly one more, and answers land in order", async () => {
    const pending: ReturnType<typeof deferred<AppStatus>>[] = [];
    const reports: Reading[] = [];
    const reader = statusReader(() => {
      const next = deferred<AppStatus>();
      pending.push(next);
      return next.promise;
    }, (r) => reports.push(r));

    reader.read();
    reader.read();
    reader.read();
    expect(pending).toHaveLength(1);
    pending[0]!.resolve(status({ doing: "old" }));
    await flush();
    expect(pending).toHaveLength(2);
    expect(reports.map((r) => r.status?.doing)).toEqual(["old"]);
    pending[1]!.resolve(status({ doing: "new" }));
    await flush();
    expect(pending).toHaveLength(2);
    expect(reports.map((r) => r.status?.doing)).toEqual(["old", "new"]);
  });

  it("a failure keeps the last status and sets failed; a success clears it; a throwing call is a failure", async () => {
    const answers: (() => Promise<AppStatus>)[] = [
      () => Promise.reject("no backend"),
      () => Promise.resolve(status({ doing: "one" })),
      () => { throw new Error("thrown"); },
      () => Promise.resolve(status({ doing: "two" })),
    ];
    const reports: Reading[] = [];
    const reader = statusReader(() => answers.shift()!(), (r) => reports.push(r));
    for (let i = 0; i < 4; i++) {
      reader.read();
      await flush();
    }
    expect(reports.map((r) => [r.status?.doing ?? null, r.failed])).toEqual([
      [null, true], ["one", false], ["one", true], ["two", false],
    ]);
  });

  it("after stop, nothing is reported and no read starts", async () => {
    const first = deferred<AppStatus>();
    let calls = 0;
    const reports: Reading[] = [];
    const reader = statusReader(() => { calls++; return first.promise; }, (r) => reports.push(r));
    reader.read();
    reader.read();
    reader.stop();
    first.resolve(status({}));
    await flush();
    reader.read();
    expect(calls).toBe(1);
    expect(reports).toEqual([]);
  });
});

describe("statusLine and working", () => {
  it.each([
    [{ paused: true, computer: "c", connected: true }, "Paused: Vorn can't use this PC"],
    [{ computer: "c", connected: true }, "Vorn can use this PC"],
    [{ computer: "c", connected: false }, "Connecting…"],
    [{ computer: null, connected: true }, "This PC isn't Vorn's yet"],
    [{ computer: "", connected: true }, "This PC isn't Vorn's yet"],
  ])("%j reads %s", (over, line) => {
    expect(statusLine(status(over))).toBe(line);
  });

  it("is working only with something being done and not paused", () => {
    expect(working(status({ doing: "Typing" }))).toBe(true);
    expect(working(status({ doing: "Typing", paused: true }))).toBe(false);
    expect(working(status({ doing: null }))).toBe(false);
    expect(working(status({ doing: "" }))).toBe(false);
  });
});
