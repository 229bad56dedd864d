// One app account in a Vorn (route `vorn-account`): whether that Vorn uses
// it, what it can do there connection by connection, and which other Vorns
// use it too.
import { useState } from "react";
import { service } from "../../bridge/service";
import { AppPageFrame, ErrorLine, LoadFailedRow, PlaceholderLines, Section, Switch } from "../../kit";
import { AppIcon } from "../apps/icon";
import { permissionKey, readAppsList, type AppAccount, type Org } from "../apps/model";
import { useNav, type Route } from "../router";

type VornAccountRoute = Extract<Route, { name: "vorn-account" }>;

const kFailed = "That didn't go through. Try again.";

/** The titles of a connection's permissions that are on for the account, or "Off here". */
export function onHere(org: Org, connectionId: string, account: AppAccount): string {
  const connection = org.connections.find((c) => c.id === connectionId);
  const on = (connection?.permissions ?? []).filter((p) => account.on.includes(permissionKey(connectionId, p.id))).map((p) => p.title);
  return on.length === 0 ? "Off here" : on.join(", ");
}

/** The names of the other Vorns that use the account, in the order the Vorn list gives them. */
export function alsoUsedBy(account: AppAccount, vorn: string, vorns: readonly { id: string; name: string }[]): string[] {
  const using = new Set((account.vorns ?? []).filter((id) => id !== vorn));
  return vorns.filter((v) => using.has(v.id)).map((v) => v.name);
}

export function VornAccountScreen({ route }: { route: Route }) {
  const r = route as VornAccountRoute;
  const { go } = useNav();
  const utils = service.useUtils();
  const scope = { vorn: r.vorn };
  const list = service.vorn.apps.list.useQuery(scope, { select: readAppsList });
  const vorns = service.vorn.vorns.useQuery();
  const update = service.vorn.apps.update.useMutation();
  const [showing, setShowing] = useState<boolean | null>(null);
  const [failed, setFailed] = useState(false);
  const name = vorns.data?.vorns.find((v) => v.id === r.vorn)?.name ?? "it";
  const org = list.data?.orgs.find((o) => o.id === r.org);
  const account = org?.accounts.find((a) => a.id === r.account);
  const back = () => go({ name: "vorn-apps", vorn: r.vorn });
  const frame = (title: string, line: string | undefined, body: React.ReactNode, right?: React.ReactNode) => (
    <div data-screen="vorn-account" className="h-full">
      <AppPageFrame title={title} line={line} back={back} right={right} refetch={[() => list.refetch()]}>{body}</AppPageFrame>
    </div>
  );
  if (list.isPending) return frame("Account", undefined, <div className="later"><PlaceholderLines lines={3} /></div>);
  if (list.isError && !list.data) {
    return frame("Account", undefined, <LoadFailedRow what="this account" onRetry={() => { void list.refetch(); }} />);
  }
  if (!org || !account) return frame("Account", undefined, <p className="m-0 text-label tone-text-quiet">That account isn't connected any more.</p>);

  const used = showing ?? account.used !== false;
  const change = (on: boolean) => {
    setFailed(false);
    setShowing(on);
    update.mutateAsync({ org: org.id, account: account.id, used: on, on: on ? [...account.granted] : [], vorn: r.vorn })
      .then((answer) => { utils.vorn.apps.list.setData(scope, { orgs: answer.orgs }); }, () => setFailed(true))
      .finally(() => setShowing(null));
  };
  const others = alsoUsedBy(account, r.vorn, vorns.data?.vorns ?? []);
  return frame(account.email, `${org.title}. Signed in on your account.`, (
    <>
      <Section title={`In ${name}`}>
        <div className="panel pad-16 flex items-center gap-[12px]">
          <span className="flex min-w-0 flex-1 flex-col">
            <span className="text-label">Use this account</span>
            <span className="caption tone-text-quiet">{used ? "On" : "Off"}</span>
          </span>
          <Switch on={used} label="Use this account" disabled={update.isPending} onChange={change} />
        </div>
        <ErrorLine text={failed ? kFailed : null} />
      </Section>
      {used ? (
        <Section title={`What ${name} can do with it`}>
          <ul className="m-0 flex list-none flex-col gap-[2px] p-0">
            {org.connections.map((c) => (
              <li key={c.id}>
                <button type="button" className="control row flex w-full items-center gap-[10px] text-left"
                  onClick={() => go({ name: "app", id: `${org.id}/${c.id}`, vorn: r.vorn, account: account.id })}>
                  <AppIcon mark={c.mark ?? org.mark} title={c.title} size={28} />
                  <span className="flex min-w-0 flex-col">
                    <span className="truncate text-label">{c.title}</span>
                    <span className="caption tone-text-quiet">{onHere(org, c.id, account)}</span>
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </Section>
      ) : null}
      {others.length > 0 ? (
        <Section title="Also used by" hint="Each has its own switches here.">
          <ul className="m-0 flex list-none flex-col gap-[4px] p-0">
            {others.map((other) => <li key={other} className="text-label">{other}</li>)}
          </ul>
        </Section>
      ) : null}
      <p className="m-0 caption tone-text-quiet">Sign in again or disconnect it on You, under Connected.</p>
    </>
  ), <AppIcon mark={org.mark} title={org.title} size={48} />);
}
