// The accounts menu of the You screen: the signed-in accounts, switching
// between them, and adding one while there is room.
import { useEffect, useState } from "react";
import { Check } from "lucide-react";
import type { Account } from "../../bridge";
import { Avatar, identifierColour, Placeholder } from "../../kit";
import { useSession } from "./provider";

/** The most accounts one device holds. */
export const kMostAccounts = 5;

export function accountTitle(account: Pick<Account, "name" | "email">): { title: string; named: boolean } {
  const name = account.name.trim();
  if (name !== "") return { title: name, named: true };
  const email = account.email.trim();
  return { title: email !== "" ? email : "An account", named: false };
}

export function AccountsMenu({ onClose, top = 0, right = 0 }: { onClose: () => void; top?: number; right?: number }) {
  const { accounts, switchTo, setAdding } = useSession();
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    const key = (event: KeyboardEvent) => { if (event.key === "Escape") onClose(); };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onClose]);

  const choose = (account: Account) => {
    if (account.active) {
      onClose();
      return;
    }
    setFailed(false);
    switchTo(account.key).then(onClose, () => setFailed(true));
  };

  return (
    <>
      <button type="button" aria-label="Close accounts" className="fixed inset-0 bg-transparent border-0 p-0 m-0"
        onClick={onClose} />
      <div role="menu" aria-label="Accounts" className="fixed w-[300px] p-[8px] rounded-[20px] tone-float shadow-float"
        style={{ top, right }}>
        {accounts === null ? (
          <div role="status" aria-label="Loading your accounts" className="row px-[8px] py-[8px]">
            <Placeholder className="w-[32px] h-[32px] rounded-full" />
            <Placeholder className="h-[14px] w-[60%]" />
          </div>
        ) : accounts.map((account) => {
          const { title, named } = accountTitle(account);
          return (
            <button key={account.key} type="button" role="menuitem" onClick={() => choose(account)}
              className="control row w-full text-left px-[8px] py-[8px] rounded-[14px] bg-transparent border-0 tone-text-plain">
              <Avatar size={32} image={account.image} initial={title.slice(0, 1).toUpperCase()}
                colour={identifierColour(account.userId)} />
              <span className="flex flex-col min-w-0 flex-1">
                <span className="text-label truncate">{title}</span>
                {named && account.email.trim() !== "" ? (
                  <span className="caption tone-text-quiet truncate">{account.email}</span>
                ) : null}
              </span>
              {account.active ? <Check size={16} aria-label="In use" /> : null}
            </button>
          );
        })}
        {failed ? <p role="alert" className="caption tone-text-failed px-[8px] m-0">Couldn't switch to that account. Try again.</p> : null}
        <div className="my-[6px] border-t border-[rgb(var(--foreground)/0.1)]" />
        {accounts !== null && accounts.length >= kMostAccounts ? (
          <p className="caption tone-text-quiet px-[8px] py-[6px] m-0">
            That's as many accounts as this holds. Sign out of one to add another.
          </p>
        ) : (
          <button type="button" role="menuitem" className="control row w-full text-left px-[8px] py-[8px] rounded-[14px] bg-transparent border-0 tone-text-plain text-label"
            onClick={() => {
              onClose();
              setAdding(true);
            }}>
            Add an account
          </button>
        )}
      </div>
    </>
  );
}
