// The account chooser (a modal that Escape or a press outside closes, giving
// the focus back to the button that opened it) and disconnecting an account
// with its question and its notice.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Check, Plus } from "lucide-react";
import { service } from "../../bridge/service";
import { Avatar, Button } from "../../kit";
import { askToConfirm } from "../confirm";
import { useCurrentVorn } from "../router";
import { initialOf, whoStops, type AppAccount, type Org } from "./model";
import { kTryAgain } from "./use_apps";

export function AccountButton({ account, org, onOpen }: { account: AppAccount; org: Org; onOpen: (opener: HTMLElement) => void }) {
  return (
    <button type="button" className="control row flex items-center gap-[10px] text-left"
      aria-label={`${account.email}, change account`} onClick={(e) => onOpen(e.currentTarget)}>
      <Avatar initial={initialOf(account.email)} size={32} />
      <span className="flex min-w-0 flex-col">
        <span className="truncate text-label">{account.email}</span>
        {account.signInAgain ? <span className="caption tone-text-failed">{org.title} signed Vorn out</span> : null}
      </span>
    </button>
  );
}

export function AccountChooser({ org, chosen, onChoose, onAdd, onClose, opener, heading }: {
  org: Org;
  heading?: string;
  chosen: string | undefined;
  onChoose: (account: AppAccount) => void;
  onAdd?: () => void;
  onClose: () => void;
  opener: HTMLElement | null;
}) {
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => {
    onClose();
    opener?.focus();
  }, [onClose, opener]);
  // The latest close, for the one key listener: re-running the set-up on every render of the opener's screen
  // would move the focus back into a chooser that is closing.
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    box.current?.querySelector<HTMLElement>("button")?.focus();
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        latest.current();
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);
  const title = `Your ${org.title} accounts`;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center" style={{ background: "rgb(0 0 0 / 0.4)" }}
      onMouseDown={(e) => { if (e.target === e.currentTarget) close(); }}>
      <div ref={box} role="dialog" aria-modal="true" aria-label={title}
        className="panel shadow-float flex w-[360px] flex-col gap-[8px] p-[16px]">
        <h2 className="m-0 font-medium text-label">{heading ?? title}</h2>
        <ul className="m-0 flex list-none flex-col gap-[4px] p-0">
          {org.accounts.map((account) => (
            <li key={account.id}>
              <button type="button" className="control row flex w-full items-center gap-[10px] text-left"
                aria-pressed={account.id === chosen}
                onClick={() => { onChoose(account); close(); }}>
                <Avatar initial={initialOf(account.email)} size={28} />
                <span className="flex min-w-0 flex-1 flex-col">
                  <span className="truncate text-label">{account.email}</span>
                  {account.signInAgain ? <span className="caption tone-text-failed">{org.title} signed Vorn out</span> : null}
                </span>
                {account.id === chosen ? <Check size={16} aria-hidden="true" /> : null}
              </button>
            </li>
          ))}
        </ul>
        {onAdd ? (
          <div className="flex flex-col gap-[2px]">
            <Button tone="secondary" label="Add another account" icon={<Plus size={16} aria-hidden="true" />}
              onClick={() => { close(); onAdd(); }} />
            {org.signIn === "phone" ? <p className="m-0 caption tone-text-quiet">Switch to it in {org.title} first</p> : null}
          </div>
        ) : null}
      </div>
    </div>
  );
}

/** The chooser's state: which organisation's list is open, and the button to give the focus back to. */
export function useChooser(): { open: (opener: HTMLElement) => void; close: () => void; opener: HTMLElement | null; shown: boolean } {
  const [opener, setOpener] = useState<HTMLElement | null>(null);
  const [shown, setShown] = useState(false);
  return {
    open: (element) => { setOpener(element); setShown(true); },
    close: () => setShown(false),
    opener,
    shown,
  };
}

const removeWord = (org: Org) => (org.id === "tv" ? "TV" : org.id === "phone" ? "phone" : "device");

export const removeLabel = (org: Org, short = false) =>
  org.signIn === "pairing" ? (short ? "Unpair" : `Unpair this ${removeWord(org)}`) : short ? "Disconnect" : "Disconnect this account";

/** Disconnecting (or unpairing) one account: asks first, single-flight, and keeps the notice of a step left at the organisation. */
export function useDisconnect(names: (ids: string[]) => string[]) {
  const disconnect = service.vorn.apps.disconnect.useMutation();
  const utils = service.useUtils();
  const vorn = useCurrentVorn();
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ org: string; open: string } | null>(null);
  const start = useCallback(async (org: Org, account: AppAccount) => {
    if (running.current) return;
    const who = whoStops(names(account.vorns ?? []));
    const pairing = org.signIn === "pairing";
    const yes = await askToConfirm(pairing
      ? { title: `Unpair ${account.email}?`, yes: "Unpair", destructive: true, pose: "wave",
        body: `${who} using it, and it's no longer paired. You can pair it again in Settings, under Devices.` }
      : { title: `Disconnect ${account.email}?`, yes: "Disconnect", destructive: true, pose: "wave",
        body: `${who} using all of it, and ${org.title} takes back what you allowed.${org.leaving ? ` ${org.leaving}` : ""}` });
    if (!yes || running.current) return;
    running.current = true;
    setBusy(true);
    setFailed(null);
    try {
      const answer = await disconnect.mutateAsync({ org: org.id, account: account.id });
      utils.vorn.apps.list.setData(vorn, { orgs: answer.orgs });
      if (answer.open) setNotice({ org: org.title, open: answer.open });
    } catch {
      setFailed(kTryAgain);
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, [disconnect, utils, vorn, names]);
  return { start, busy, failed, notice };
}

export function DisconnectNotice({ notice, open }: { notice: { org: string; open: string } | null; open: (url: string) => void }): ReactNode {
  if (!notice) return null;
  return (
    <div role="status" className="panel flex flex-col gap-[6px] p-[14px]">
      <p className="m-0 text-label">Disconnected. One more step at {notice.org}: take back Vorn's access on its own page.</p>
      <button type="button" className="control caption underline bg-transparent border-0 p-0 text-left text-brand"
        onClick={() => open(notice.open)}>Open {notice.org}'s page</button>
    </div>
  );
}
