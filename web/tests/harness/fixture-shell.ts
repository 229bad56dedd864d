// The fixture shell: an init script that installs the shell's page interface
// before any page script runs. It records every invoke, answers from a
// scripted backend with the real answers' shapes, and lets a test send events.
// `installFixtureShell` runs inside the page, so it is self-contained.

/** A scripted answer: a value, or a rejection with the command's error value. */
export type Scripted = { value: unknown } | { error: unknown } | { hold: true };

export interface FixtureConfig {
  label: string;
  /** Answers that replace the backend's for these commands. */
  answers?: Record<string, Scripted>;
  /** Listens stay unsettled until the test calls `settleListens`. */
  holdListens?: boolean;
  /** Install later, by calling globalThis.__installFixtureShell__(). */
  deferred?: boolean;
}

export interface RecordedCall {
  command: string;
  args: Record<string, unknown> | null;
}

export interface FixtureState {
  calls: RecordedCall[];
  forgotten: { event: string; id: number }[];
  listeners: { event: string; id: number; target: unknown }[];
}

export function installFixtureShell(config: FixtureConfig): void {
  const install = () => {
    const calls: RecordedCall[] = [];
    const forgotten: { event: string; id: number }[] = [];
    const callbacks = new Map<number, { fn: (value: unknown) => void; once: boolean }>();
    const listeners: { event: string; id: number; target: unknown; callback: number }[] = [];
    const heldListens: (() => void)[] = [];
    const answers: Record<string, Scripted> = { ...(config.answers ?? {}) };
    let nextCallback = 1;
    let nextListener = 1;

    const settings = {
      shop: "shop-1",
      computer_id: null as string | null,
      folders: ["/home/person/Documents"],
      terminal: false,
      apps: null as string[] | null,
      paused: false,
      share_internet: false,
    };
    const app = { paused: false, doing: null as string | null, update: null as string | null };
    // Written in the backend's field order.
    const status = () => ({
      noun: "PC",
      asks: false,
      shop: settings.shop,
      permissions: { screen: true, input: true },
      agent: { running: true, connected: settings.computer_id !== null },
      paused: app.paused,
      settings: { ...settings, folders: [...settings.folders], apps: settings.apps && [...settings.apps] },
      doing: app.doing,
      update: app.update,
      mic: null,
      internet: { carried: [[1_700_000_100, 2048]] },
    });

    const deliver = (event: string, envelope: (id: number) => Record<string, unknown>) => {
      for (const listener of [...listeners]) {
        if (listener.event !== event) continue;
        const entry = callbacks.get(listener.callback);
        if (!entry) continue;
        if (entry.once) callbacks.delete(listener.callback);
        entry.fn(envelope(listener.id));
      }
    };
    const emit = (event: string, payload: unknown) => deliver(event, (id) => ({ event, id, payload }));
    const changed = () => { if (config.label === "tray") emit("changed", null); };

    const backend = (command: string, args: Record<string, unknown>): unknown => {
      switch (command) {
        case "status": return status();
        case "pause": app.paused = true; settings.paused = true; changed(); return null;
        case "resume": app.paused = false; settings.paused = false; changed(); return null;
        case "register": settings.computer_id = "computer-1"; return status();
        case "set_folders": settings.folders = [...(args.folders as string[])]; return status();
        case "set_terminal": settings.terminal = args.on as boolean; return status();
        case "set_share_internet": settings.share_internet = args.on as boolean; return status();
        case "set_apps": settings.apps = (args.apps as string[] | null | undefined) ?? null; return status();
        case "install_mic": return status();
        case "session": return "account-1";
        case "accounts":
          return [{ key: "account-1", userId: "user-1", name: "Robin", email: "robin@example.com", image: null, active: true }];
        case "file_facts":
          return (args.paths as string[]).map((path) => ({
            path, name: path.slice(path.lastIndexOf("/") + 1), bytes: 12, mediaType: "text/plain", thumb: null,
          }));
        case "upload_file": return 200;
        case "api": {
          // The page's procedure calls go on to the stand-in service on the page's own origin.
          const call = args.call as { method: string; path: string; headers: Record<string, string>; body?: string };
          return fetch(call.path, { method: call.method, headers: call.headers, body: call.body }).then(async (answer) => {
            const headers: Record<string, string> = {};
            answer.headers.forEach((value, key) => { headers[key] = value; });
            return { status: answer.status, headers, body: await answer.text() };
          });
        }
        case "sign_up_state": return "state-1";
        case "pushed_ask_vorns": return [null];
        case "check_update": return null;
        case "install_update": return app.update;
        case "vault_secret": return "c2VjcmV0";
        case "vault_export_pick": return null;
        case "vault_export_remove": return true;
        case "vault_exchange_waiting": return false;
        case "vault_exchange_take": return { text: "", name: "" };
        case "overlay_drawn": return false;
        case "push_opened": return null;
        case "relaunch": return new Promise(() => {});
        case "quit": case "sign_out": case "switch_account": case "on_screen": case "ask_settled":
        case "alerts_live": case "sign_in_browser": case "open_link": case "open_settings": case "ask_screen":
        case "ask_input": case "card_stop": case "show_settings": case "save_download":
        case "vault_secret_new": case "vault_secret_forget":
          return null;
        default:
          throw `Command ${command} not found`;
      }
    };

    const eventService = (command: string, args: Record<string, unknown>): unknown => {
      switch (command) {
        case "plugin:event|listen": {
          const id = nextListener++;
          const add = () => listeners.push({ event: args.event as string, id, target: args.target,
            callback: args.handler as number });
          if (!config.holdListens) {
            add();
            return id;
          }
          return new Promise((resolve) => heldListens.push(() => { add(); resolve(id); }));
        }
        case "plugin:event|unlisten": {
          const at = listeners.findIndex((l) => l.event === args.event && l.id === args.eventId);
          if (at >= 0) listeners.splice(at, 1);
          return null;
        }
        case "plugin:event|emit": emit(args.event as string, args.payload); return null;
        case "plugin:event|emit_to": return null;
        default: return undefined;
      }
    };

    const shell = {
      invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
        const copy = args === undefined ? null : (JSON.parse(JSON.stringify(args)) as Record<string, unknown>);
        calls.push({ command, args: copy });
        try {
          if (command.startsWith("plugin:event|")) return Promise.resolve(eventService(command, copy ?? {}));
          const scripted = answers[command];
          if (scripted && "hold" in scripted) return new Promise(() => {});
          if (scripted && "error" in scripted) return Promise.reject(scripted.error);
          if (scripted && "value" in scripted) return Promise.resolve(scripted.value);
          // The window plug-in's calls (badge, drag regions) are recorded and answered null.
          if (command.startsWith("plugin:window|")) return Promise.resolve(null);
          return Promise.resolve(backend(command, copy ?? {}));
        } catch (error) {
          return Promise.reject(error);
        }
      },
      registerCallback(fn: (value: unknown) => void, once: boolean): number {
        const id = nextCallback++;
        callbacks.set(id, { fn, once });
        return id;
      },
      convertFileAddress(path: string, protocol: string): string {
        return `http://${protocol}.localhost/${encodeURIComponent(path)}`;
      },
      label: () => config.label,
      listeners: {
        forget(event: string, id: number): void {
          forgotten.push({ event, id });
        },
      },
    };
    Object.defineProperty(globalThis, "__VORN_SHELL__", { value: shell, configurable: true });
    Object.defineProperty(globalThis, "__fixture__", {
      configurable: true,
      value: {
        state: () => ({ calls, forgotten, listeners: listeners.map(({ event, id, target }) => ({ event, id, target })) }),
        clear: () => { calls.length = 0; forgotten.length = 0; },
        emit,
        // Delivers an envelope without a payload field at all.
        emitBare: (event: string) => deliver(event, (id) => ({ event, id })),
        settleListens: () => { for (const settle of heldListens.splice(0)) settle(); },
        script: (command: string, answer: Scripted) => { answers[command] = answer; },
      },
    });
  };
  if (config.deferred) Object.defineProperty(globalThis, "__installFixtureShell__", { value: install, configurable: true });
  else install();
}
