// The bridge over a recording stand-in for the shell's interface.
import { afterEach, describe, expect, it, vi } from "vitest";

interface Recorded { command: string; args: unknown }

function fakeShell() {
  const calls: Recorded[] = [];
  const callbacks = new Map<number, (v: unknown) => void>();
  const forgotten: [string, number][] = [];
  let listenAnswer: Promise<number> | null = null;
  const shell = {
    invoke: vi.fn((command: string, args?: unknown) => {
      calls.push({ command, args });
      if (command === "plugin:event|listen") return listenAnswer ?? Promise.resolve(7);
      return Promise.resolve(null);
    }),
    registerCallback: (fn: (v: unknown) => void) => { callbacks.set(callbacks.size + 1, fn); return callbacks.size; },
    convertFileAddress: (path: string, protocol: string) => `${protocol}://localhost/${encodeURIComponent(path)}`,
    label: () => "main",
    listeners: { forget: (event: string, id: number) => { forgotten.push([event, id]); } },
  };
  return {
    shell, calls, callbacks, forgotten,
    holdListen() {
      let settle!: (id: number) => void;
      listenAnswer = new Promise((resolve) => { settle = resolve; });
      return settle;
    },
  };
}

async function load(withShell: boolean) {
  vi.resetModules();
  const fake = fakeShell();
  if (withShell) (globalThis as Record<string, unknown>).__VORN_SHELL__ = fake.shell;
  const bridge = await import("../index");
  return { fake, bridge };
}

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__VORN_SHELL__;
});

describe("the shell-present flag", () => {
  it("is false without the interface, and wrappers reject without invoking", async () => {
    const { fake, bridge } = await load(false);
    expect(bridge.inShell).toBe(false);
    await expect(bridge.status()).rejects.toThrow("not inside the desktop shell");
    expect(bridge.windowLabel()).toBeNull();
    expect(fake.shell.invoke).not.toHaveBeenCalled();
  });

  it("is decided once, when the module loads", async () => {
    const { fake, bridge } = await load(false);
    (globalThis as Record<string, unknown>).__VORN_SHELL__ = fake.shell;
    expect(bridge.inShell).toBe(false);
    await expect(bridge.pause()).rejects.toThrow();
    expect(fake.calls).toEqual([]);
  });

  it("ignores a global that is not the interface", async () => {
    (globalThis as Record<string, unknown>).__VORN_SHELL__ = { invoke: "nope" };
    vi.resetModules();
    const bridge = await import("../index");
    expect(bridge.inShell).toBe(false);
  });
});

describe("file addresses", () => {
  it("come from the interface's convert function", async () => {
    const { bridge } = await load(true);
    expect(bridge.fileAddress("/Users/a b/x.png")).toBe("vornfile://localhost/%2FUsers%2Fa%20b%2Fx.png");
  });
});

describe("listening", () => {
  it("unlistens once a listen held by a removed owner settles", async () => {
    const { fake, bridge } = await load(true);
    const settle = fake.holdListen();
    const stop = bridge.held(bridge.listen("changed", () => {}));
    stop();
    await Promise.resolve();
    expect(fake.calls.map((c) => c.command)).toEqual(["plugin:event|listen"]);
    settle(9);
    await vi.waitFor(() => expect(fake.calls.map((c) => c.command)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]));
    expect(fake.forgotten).toEqual([["changed", 9]]);
    stop();
    expect(fake.calls).toHaveLength(2);
  });

  it("forgets locally before asking the shell, and only once", async () => {
    const { fake, bridge } = await load(true);
    const unlisten = await bridge.listen("activity", () => {});
    unlisten();
    unlisten();
    expect(fake.forgotten).toEqual([["activity", 7]]);
    expect(fake.calls.at(-1)).toEqual({ command: "plugin:event|unlisten", args: { event: "activity", eventId: 7 } });
    expect(fake.calls).toHaveLength(2);
  });

  it("hands the listener only the envelope's payload, and undefined when there is none", async () => {
    const { fake, bridge } = await load(true);
    const heard: unknown[] = [];
    await bridge.listen("changed", (p) => heard.push(p));
    const callback = fake.callbacks.get(1)!;
    callback({ event: "changed", id: 7, payload: { a: 1 } });
    callback({ event: "changed", id: 7 });
    callback(null);
    expect(heard).toEqual([{ a: 1 }, undefined, undefined]);
  });

  it("emits to every listener with a null payload when none is given", async () => {
    const { fake, bridge } = await load(true);
    await bridge.emit("masked", 4);
    await bridge.emit("drawn");
    expect(fake.calls).toEqual([
      { command: "plugin:event|emit", args: { event: "masked", payload: 4 } },
      { command: "plugin:event|emit", args: { event: "drawn", payload: null } },
    ]);
  });
});

describe("a refused new vault secret", () => {
  it.each([
    [{ problem: "cancelled" }, "cancelled"],
    [{ problem: "Cancelled" }, "unable"],
    [{ problem: "denied" }, "unable"],
    ["cancelled", "unable"],
    [new Error("cancelled"), "unable"],
    [undefined, "unable"],
  ])("%j reads as %s", async (rejection, reads) => {
    const { bridge } = await load(true);
    expect(bridge.secretProblem(rejection)).toBe(reads);
  });
});
