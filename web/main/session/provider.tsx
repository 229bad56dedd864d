// The session provider: who is signed in, read through the session
// transport, and everything the screens do with it. A new mark clears the
// whole query cache before any screen of the new account asks for data.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { Account } from "../../bridge";
import type { ServiceClient } from "../../bridge/service";
import { requestNewPassword, sessionErrorText, signInEmail, signUpEmail, type AuthResult } from "./auth";
import { keepFilesPass } from "./files_pass";
import type { Provider, SessionTransport } from "./transport";

export interface SessionValue {
  ready: boolean;
  failed: boolean;
  retry: () => void;
  signedIn: boolean;
  signInEmail: (values: { email: string; password: string }) => Promise<AuthResult>;
  signUpEmail: (values: { name: string; email: string; password: string }) => Promise<AuthResult>;
  requestNewPassword: (values: { email: string }) => Promise<AuthResult>;
  signInWith: ((provider: Provider) => Promise<void>) | null;
  browserError: string | null;
  signOut: () => Promise<void>;
  accounts: Account[] | null;
  switchTo: (key: string) => Promise<void>;
  adding: boolean;
  setAdding: (adding: boolean) => void;
}

const SessionContext = createContext<SessionValue | null>(null);

export function useSession(): SessionValue {
  const value = useContext(SessionContext);
  if (!value) throw new Error("useSession() outside a SessionProvider");
  return value;
}

interface Held {
  ready: boolean;
  failed: boolean;
  mark: string | null;
}

export function SessionProvider({ transport, api, children }: {
  transport: SessionTransport;
  api: ServiceClient;
  children: ReactNode;
}) {
  const [held, setHeld] = useState<Held>({ ready: false, failed: false, mark: null });
  const mark = useRef<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [browserError, setBrowserError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [read, setRead] = useState<{ mark: string; list: Account[] } | null>(null);
  const passCarried = useRef(false);

  const adopt = useCallback((next: string | null) => {
    api.session.set(next);
    if (next !== mark.current) {
      api.queries.clear();
      setAdding(false);
    }
    mark.current = next;
    setHeld({ ready: true, failed: false, mark: next });
    if (next !== null) setBrowserError(null);
  }, [api]);

  useEffect(() => {
    let live = true;
    transport.session().then((next) => { if (live) adopt(next); },
      () => { if (live) setHeld((now) => (now.ready ? now : { ...now, failed: true })); });
    const stopSession = transport.onSession((next) => { if (live) adopt(next); });
    const stopErrors = transport.onSessionError((code) => { if (live) setBrowserError(sessionErrorText(code)); });
    api.session.setOnUnauthorized(() => { transport.signOut().catch(() => {}); });
    return () => {
      live = false;
      stopSession();
      stopErrors();
      api.session.setOnUnauthorized(null);
    };
  }, [transport, api, adopt, attempt]);

  useEffect(() => {
    if (held.mark === null) return undefined;
    let live = true;
    const wanted = held.mark;
    transport.accounts().then((list) => { if (live) setRead({ mark: wanted, list }); },
      () => { if (live) setRead({ mark: wanted, list: [] }); });
    return () => { live = false; };
  }, [transport, held.mark]);

  useEffect(() => {
    const pass = transport.filesPass;
    if (!pass || !held.ready) return undefined;
    if (held.mark !== null) return keepFilesPass(pass, Date.now, () => { passCarried.current = true; });
    if (passCarried.current) {
      passCarried.current = false;
      pass.drop().catch(() => {});
    }
    return undefined;
  }, [transport, held.ready, held.mark]);

  const value = useMemo<SessionValue>(() => {
    let accounts: Account[] | null = null;
    if (held.ready) {
      if (held.mark === null) accounts = [];
      else if (read?.mark === held.mark) accounts = read.list;
    }
    return {
      ready: held.ready,
      failed: held.failed,
      retry: () => {
        setHeld((now) => ({ ...now, failed: false }));
        setAttempt((n) => n + 1);
      },
      signedIn: held.mark !== null,
      signInEmail: (values) => signInEmail(transport, values),
      signUpEmail: (values) => signUpEmail(transport, values),
      requestNewPassword: (values) => requestNewPassword(transport, values),
      signInWith: transport.signInWith && ((provider: Provider) => {
        setBrowserError(null);
        return transport.signInWith!(provider);
      }),
      browserError,
      signOut: () => transport.signOut(),
      accounts,
      switchTo: (key) => transport.switchTo(key),
      adding,
      setAdding,
    };
  }, [held, read, browserError, adding, transport]);

  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}
