// The computer status hook: this computer's status read from the backend
// every 1.5 s while a screen that uses it is shown, its pairing, and whether
// the person lets Vorn use it (from the service's device state).
import { useCallback, useEffect, useRef, useState } from "react";
import * as bridge from "../../bridge";
import type { AppStatus } from "../../bridge";
import { service } from "../../bridge/service";
import { openDialog } from "../shell/dialog";

export const kStatusEveryMs = 1_500;
export const kDevicesEveryMs = 15_000;
export const kPairFailed = "Couldn't add this Mac. Try again.";

export interface ComputerStatus {
  status: AppStatus | null;
  failed: boolean;
  retry: () => void;
  answered: boolean;
  paired: boolean;
  allowed: boolean;
  pair: () => void;
  pairing: { busy: boolean; error: string | null };
  useAllowed: boolean | null;
  useRead: { loading: boolean; failed: boolean; retry: () => void };
  setUseAllowed: (allowed: boolean) => Promise<void>;
  useChange: { busy: boolean; failed: boolean };
  setShareInternet: (on: boolean) => Promise<void>;
  set: (status: AppStatus) => void;
}

export function useComputerStatus(): ComputerStatus {
  const [status, setStatus] = useState<AppStatus | null>(null);
  const [failed, setFailed] = useState(false);
  const [answered, setAnswered] = useState(!bridge.inShell);
  const [attempt, setAttempt] = useState(0);
  const [pairing, setPairing] = useState<{ busy: boolean; error: string | null }>({ busy: false, error: null });
  const mounted = useRef(true);
  const utils = service.useUtils();

  useEffect(() => {
    mounted.current = true;
    return () => { mounted.current = false; };
  }, []);

  useEffect(() => {
    if (!bridge.inShell) return undefined;
    let live = true;
    const read = () => {
      bridge.status().then((next) => {
        if (!live) return;
        setStatus(next);
        setFailed(false);
        setAnswered(true);
      }, () => {
        if (!live) return;
        setFailed(true);
        setAnswered(true);
      });
    };
    read();
    const timer = setInterval(read, kStatusEveryMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [attempt]);

  const computerId = status?.settings.computer_id ?? null;
  const devices = service.vorn.devices.state.useQuery(undefined, {
    enabled: computerId !== null,
    refetchInterval: kDevicesEveryMs,
  });
  const setUse = service.vorn.devices.setUse.useMutation({
    onSuccess: (state) => utils.vorn.devices.state.setData(undefined, state),
  });
  const setShare = service.vorn.devices.setShare.useMutation({
    onSuccess: (state) => utils.vorn.devices.state.setData(undefined, state),
  });

  const pair = useCallback(() => {
    setPairing({ busy: true, error: null });
    bridge.register().then((next) => {
      if (!mounted.current) return;
      setStatus(next);
      setPairing({ busy: false, error: null });
      void utils.vorn.devices.state.invalidate();
    }, (error: unknown) => {
      if (!mounted.current) return;
      setPairing({ busy: false, error: typeof error === "string" ? error : kPairFailed });
    });
  }, [utils]);

  const mine = computerId === null ? undefined : devices.data?.computers.find((c) => c.id === computerId);
  return {
    status,
    failed: failed && status === null,
    retry: () => setAttempt((n) => n + 1),
    answered,
    paired: computerId !== null,
    allowed: status !== null && status.permissions.screen && status.permissions.input,
    pair,
    pairing,
    useAllowed: mine ? mine.useAllowed : null,
    useRead: {
      loading: devices.isLoading,
      failed: devices.isError && devices.data === undefined,
      retry: () => { void devices.refetch(); },
    },
    setUseAllowed: async (allowed) => {
      if (!computerId || !mine) return;
      await setUse.mutateAsync({ id: computerId, allowed });
    },
    useChange: { busy: setUse.isPending, failed: setUse.isError },
    setShareInternet: async (on) => {
      const next = await bridge.setShareInternet(on);
      if (mounted.current) setStatus(next);
      const id = next.settings.computer_id ?? computerId;
      if (id) await setShare.mutateAsync({ id, on });
    },
    set: (next) => setStatus(next),
  };
}

export type AccessKind = "screen" | "input" | "terminal" | "folders";

export interface ComputerAccess {
  has: (kind: string) => boolean | null;
  give: (kind: AccessKind) => Promise<void>;
  reopen: () => Promise<void>;
}

/** Appends `more` after `current`, duplicates removed, order kept. */
export function joinUnique(current: string[], more: string[]): string[] {
  return [...new Set([...current, ...more])];
}

export function useComputerAccess(computer: ComputerStatus): ComputerAccess {
  const { status, set } = computer;
  return {
    has: (kind) => {
      if (!status) return null;
      if (kind === "screen") return status.permissions.screen;
      if (kind === "input") return status.permissions.input;
      if (kind === "terminal") return status.settings.terminal;
      return null;
    },
    give: async (kind) => {
      if (kind === "screen") {
        await bridge.askScreen();
        await bridge.openSettings("screen");
      } else if (kind === "input") {
        await bridge.askInput();
        await bridge.openSettings("input");
      } else if (kind === "terminal") {
        set(await bridge.setTerminal(true));
      } else {
        const picked = await openDialog({ directory: true, multiple: true, title: "Folders Vorn may use" });
        if (picked === null) return;
        set(await bridge.setFolders(joinUnique(status?.settings.folders ?? [], picked)));
      }
    },
    reopen: async () => { await bridge.relaunch(); },
  };
}
