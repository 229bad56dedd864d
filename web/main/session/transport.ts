// The two session transports, chosen once at start: inside the desktop shell
// the backend's commands and events; in a browser the service's auth paths
// on the page's own origin, with the browser's cookies.
import * as bridge from "../../bridge";
import type { Account, ApiAnswer, ApiCall } from "../../bridge";
import type { RequestCarrier } from "../../bridge/service";

export type Provider = "apple" | "google";

export interface FilesPass {
  /** Carries the pass; yields its expiry (seconds since the epoch), or null when none was given. */
  carry(): Promise<number | null>;
  drop(): Promise<void>;
}

export interface SessionTransport extends RequestCarrier {
  kind: "shell" | "browser";
  session(): Promise<string | null>;
  onSession(listener: (mark: string | null) => void): () => void;
  onSessionError(listener: (code: string) => void): () => void;
  accounts(): Promise<Account[]>;
  switchTo(key: string): Promise<void>;
  signOut(): Promise<void>;
  signInWith: ((provider: Provider) => Promise<void>) | null;
  /** The address the sign-up e-mail's link returns to (shell only). */
  signUpReturn?: () => Promise<string>;
  filesPass?: FilesPass;
}

export function shellTransport(): SessionTransport {
  return {
    kind: "shell",
    call: (request) => bridge.api(request),
    session: () => bridge.session(),
    onSession: (listener) => bridge.held(bridge.listen<string | null>("session", (mark) => listener(mark ?? null))),
    onSessionError: (listener) => bridge.held(bridge.listen<string>("session-error", (code) => listener(String(code)))),
    accounts: () => bridge.accounts(),
    switchTo: async (key) => { await bridge.switchAccount(key); },
    signOut: async () => { await bridge.signOut(); },
    signInWith: async (provider) => { await bridge.signInBrowser(provider); },
    signUpReturn: async () => `/api/auth/mobile-handoff?app=desktop&state=${await bridge.signUpState()}`,
  };
}

interface BrowserOptions {
  /** The page's own fetch (tests give one that adds their scenario). */
  fetch?: typeof fetch;
  /** The page's address; its `error` query value is a sign-in error come back. */
  address?: () => string;
  navigate?: (url: string) => void;
}

const kRereadAfter = /^\/api\/auth\/(sign-in\/|sign-up\/|sign-out$)/;

export function browserTransport(options: BrowserOptions = {}): SessionTransport {
  const doFetch = options.fetch ?? ((input, init) => fetch(input, init));
  const address = options.address ?? (() => location.href);
  const navigate = options.navigate ?? ((url: string) => { location.assign(url); });
  const listeners = new Set<(mark: string | null) => void>();
  let mark: string | null = null;

  const readSession = async (): Promise<string | null> => {
    const answer = await doFetch("/api/auth/get-session", { credentials: "include" });
    if (answer.status >= 500) throw new Error(`The session couldn't be read (${answer.status})`);
    if (!answer.ok) {
      mark = null;
      return null;
    }
    const body = (await answer.json().catch(() => null)) as { session?: { id?: unknown } } | null;
    mark = typeof body?.session?.id === "string" ? body.session.id : null;
    return mark;
  };
  const reread = async () => {
    const next = await readSession();
    for (const listener of [...listeners]) listener(next);
  };
  // A post that cannot be sent counts as failed: false.
  const post = async (path: string, body: unknown, method = "POST"): Promise<boolean> => {
    try {
      const answer = await doFetch(path, { method, credentials: "include",
        headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
      return answer.ok;
    } catch {
      return false;
    }
  };

  return {
    kind: "browser",
    async call(request: ApiCall): Promise<ApiAnswer> {
      const answer = await doFetch(request.path, { method: request.method, headers: request.headers,
        body: request.body, credentials: "include" });
      const headers: Record<string, string> = {};
      answer.headers.forEach((value, key) => { headers[key.toLowerCase()] = value; });
      const result = { status: answer.status, headers, body: await answer.text() };
      if (answer.ok && kRereadAfter.test(request.path.split("?")[0]!)) await reread().catch(() => {});
      return result;
    },
    session: readSession,
    onSession(listener) {
      listeners.add(listener);
      return () => { listeners.delete(listener); };
    },
    onSessionError(listener) {
      let live = true;
      const code = new URL(address()).searchParams.get("error");
      if (code !== null) queueMicrotask(() => { if (live) listener(code); });
      return () => { live = false; };
    },
    async accounts() {
      const answer = await doFetch("/api/auth/multi-session/list-device-sessions", { credentials: "include" });
      if (!answer.ok) throw new Error(`The accounts couldn't be read (${answer.status})`);
      const entries = (await answer.json()) as unknown;
      if (!Array.isArray(entries)) throw new Error(`The accounts couldn't be read (${answer.status})`);
      const records: Account[] = [];
      for (const entry of entries as { session?: Record<string, unknown>; user?: Record<string, unknown> }[]) {
        const token = entry?.session?.token;
        const userId = entry?.user?.id;
        if (typeof token !== "string" || typeof userId !== "string") continue;
        const text = (value: unknown) => (typeof value === "string" ? value : "");
        records.push({ key: token, userId, name: text(entry.user?.name), email: text(entry.user?.email),
          image: typeof entry.user?.image === "string" ? entry.user.image : null,
          active: entry.session?.id === mark && mark !== null });
      }
      return [...records.filter((r) => r.active), ...records.filter((r) => !r.active)];
    },
    async switchTo(key) {
      if (!(await post("/api/auth/multi-session/set-active", { sessionToken: key }))) {
        throw new Error("Couldn't switch account");
      }
      await reread();
    },
    async signOut() {
      const active = (await this.accounts().catch(() => [] as Account[])).find((a) => a.active);
      const done = active
        ? await post("/api/auth/multi-session/revoke", { sessionToken: active.key })
        : await post("/api/auth/sign-out", {});
      if (!done) throw new Error("Couldn't sign out");
      await reread();
    },
    async signInWith(provider) {
      const here = address();
      let url: unknown = null;
      try {
        const answer = await doFetch("/api/auth/sign-in/social", { method: "POST", credentials: "include",
          headers: { "content-type": "application/json" },
          body: JSON.stringify({ provider, callbackURL: here, errorCallbackURL: here }) });
        if (answer.ok) url = ((await answer.json()) as { url?: unknown }).url;
      } catch {
        url = null;
      }
      if (typeof url !== "string" || url === "") throw new Error("The sign-in page couldn't be opened");
      navigate(url);
    },
    filesPass: {
      async carry() {
        const answer = await doFetch("/api/files/pass", { method: "POST", credentials: "include" });
        if (!answer.ok) throw new Error(`The pass to your files wasn't given (${answer.status})`);
        const body = (await answer.json().catch(() => null)) as { carried?: unknown; expires?: unknown } | null;
        return body?.carried === true && typeof body.expires === "number" ? body.expires : null;
      },
      async drop() {
        await doFetch("/api/files/pass", { method: "DELETE", credentials: "include" });
      },
    },
  };
}
