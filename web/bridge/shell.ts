// The shell's page interface: the one object the desktop shell places in the
// global scope of every page it hosts, before the page's scripts run. Pages
// reach it only through this module.

/** The argument object of a command: keys are the command's argument names. */
export type Args = Record<string, unknown>;

/** A callback the shell calls with one value (an event envelope, for events). */
export type ShellCallback = (value: unknown) => void;

export interface ShellPageInterface {
  /** Calls a backend command; rejects with the command's error value unchanged. */
  invoke(command: string, args?: Args): Promise<unknown>;
  /** Registers `fn` so the shell can call it by number; `once` forgets it after its first call. */
  registerCallback(fn: ShellCallback, once: boolean): number;
  /** An address the web view can load through the custom `protocol` for a path or address. */
  convertFileAddress(path: string, protocol: string): string;
  /** The label of the web view the page runs in: "main", "tray", "card", "ring" or "aura". */
  label(): string;
  /** The page's listener registry. */
  listeners: {
    /** Forgets a listener in the page before the shell is asked to remove it. */
    forget(event: string, id: number): void;
  };
}

/** The global name the shell installs its interface under. */
export const kShellGlobal = "__VORN_SHELL__";

/** Names of the event service's operations, reached through invoke. */
export const kEventCommands = {
  listen: "plugin:event|listen",
  unlisten: "plugin:event|unlisten",
  emit: "plugin:event|emit",
  emitTo: "plugin:event|emit_to",
} as const;

/** The listen target that matches every window. */
export const kAnyWindow = { kind: "any" } as const;

/** What a listener is called with; pages read only `payload`. */
export interface EventEnvelope<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

function find(): ShellPageInterface | undefined {
  const value = (globalThis as Record<string, unknown>)[kShellGlobal];
  if (value === null || typeof value !== "object") return undefined;
  const shell = value as Partial<ShellPageInterface>;
  return typeof shell.invoke === "function" ? (shell as ShellPageInterface) : undefined;
}

/** True when the shell's page interface exists; decided once, when the module loads. */
export const inShell: boolean = find() !== undefined;

/** The interface; throws outside the shell (check `inShell` first). */
export function shell(): ShellPageInterface {
  const found = find();
  if (!found) throw new Error("not inside the desktop shell");
  return found;
}

/** An address for a stored file; only the shell knows the other origin that serves them. */
export function fileAddress(path: string, protocol = "vornfile"): string {
  return shell().convertFileAddress(path, protocol);
}

/** The web view's label, or null outside the shell. */
export function windowLabel(): string | null {
  return inShell ? shell().label() : null;
}
