// The apps list and the operations other screens use: beginning a sign-in
// (with its trip), saving permissions, and the sign-in action of an
// organisation (browser, phone, certificate or pairing).
import { useCallback, useRef, useState } from "react";
import { service } from "../../bridge/service";
import { useNav, useCurrentVorn, type Route, type SignInResult } from "../router";
import { useShell } from "../shell/shell";
import { nextScreen } from "./certificate/screens";
import { connectionKeys, readAppsList, type AppAccount, type Connection, type Org } from "./model";
import { beginSignIn, type SignInRequest } from "./trip";

export const kTryAgain = "That didn't go through. Try again.";

export function useAppsList() {
  const vorn = useCurrentVorn();
  return service.vorn.apps.list.useQuery(vorn, { refetchOnWindowFocus: true, select: readAppsList });
}

export type Begin = (request: SignInRequest, trip?: { to: Route; key: string }) => Promise<void>;

/** `beginSignIn` with the service, the shell and the router. */
export function useBeginSignIn(): Begin {
  const begin = service.vorn.apps.begin.useMutation();
  const shell = useShell();
  const { go } = useNav();
  return useCallback((request, trip) => beginSignIn(request, trip, {
    begin: (r) => begin.mutateAsync({ org: r.org, permissions: r.permissions,
      ...(r.account ? { account: r.account } : {}), ...(r.url ? { url: r.url } : {}) }),
    openSignIn: (url) => shell.openSignIn(url),
    openApps: (back: SignInResult) => go({ name: "apps", back }),
  }), [begin, shell, go]);
}

/** Single-flight `update`, then a sign-in for what the organisation must still be asked. */
export function useSavePermissions(trip?: { to: Route; key: string }) {
  const update = service.vorn.apps.update.useMutation();
  const utils = service.useUtils();
  const vorn = useCurrentVorn();
  const begin = useBeginSignIn();
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const [sending, setSending] = useState<string[] | null>(null);
  const save = useCallback(async (org: string, account: string, on: string[]): Promise<boolean> => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    setFailed(null);
    setSending(on);
    try {
      const answer = await update.mutateAsync({ org, account, on, ...(vorn ? { vorn: vorn.vorn } : {}) });
      utils.vorn.apps.list.setData(vorn, { orgs: answer.orgs });
      if (answer.ask.length > 0) await begin({ org, permissions: answer.ask, account }, trip);
      return true;
    } catch {
      setFailed(kTryAgain);
      return false;
    } finally {
      running.current = false;
      setBusy(false);
      setSending(null);
    }
  }, [update, utils, vorn, begin, trip]);
  return { save, busy, failed, sending };
}

/** The keys of a sign-in: those given, or every key of the connection. */
export const signInKeys = (keys: string[] | undefined, connection: Connection | undefined) =>
  keys && keys.length > 0 ? keys : connection ? connectionKeys(connection) : [];

/** The sign-in action of an app page: what adding an account of this organisation does. */
export function useAddAccount(org: Org | undefined, connection: Connection | undefined) {
  const { go, route } = useNav();
  const begin = useBeginSignIn();
  return useCallback((keys?: string[], account?: AppAccount) => {
    if (!org) return Promise.resolve();
    const permissions = signInKeys(keys, connection);
    switch (org.signIn) {
      case "pairing":
        go({ name: "add", step: "choose" });
        return Promise.resolve();
      case "phone":
        go({ name: "app-sign-in", org: org.id, title: org.title, permissions, back: route,
          ...(account ? { account: account.id } : {}) });
        return Promise.resolve();
      case "certificate":
        if (org.certificate && connection) {
          go({ name: "app-certificate", org: org.id, app: `${org.id}/${connection.id}`,
            screen: nextScreen(org.certificate), permissions });
        }
        return Promise.resolve();
      default:
        return begin({ org: org.id, permissions, ...(account ? { account: account.id } : {}) });
    }
  }, [org, connection, go, route, begin]);
}
