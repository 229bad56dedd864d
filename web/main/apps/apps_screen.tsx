// The apps screen (route `apps`): the list with its featured row, search and
// the result card of a sign-in that came back; the connected view; and adding
// an app by its address.
import { useEffect, useMemo, useState } from "react";
import { Plus } from "lucide-react";
import { service } from "../../bridge/service";
import { AppPageFrame, Button, Chip, ErrorLine, Field, Figure, IconButton, LoadFailedRow, PlaceholderLines, Section,
  TextInput } from "../../kit";
import { useNav, type Route, type SignInResult } from "../router";
import { AccountButton, AccountChooser, DisconnectNotice, removeLabel, useChooser, useDisconnect } from "./accounts";
import { nextScreen } from "./certificate/screens";
import { AppIcon, tintedCard } from "./icon";
import {
  addressHost, appsToShow, featured, isAddress, outsideAddress, permissionKey, resultCard, resultOrg, searchApps,
  type App, type AppsList, type CardButton, type Org,
} from "./model";
import { ResultCardView } from "./result_card";
import { useAppsList, useBeginSignIn, type Begin } from "./use_apps";

type AppsRoute = Extract<Route, { name: "apps" }>;

export const openOutside = (url: string) => {
  const address = outsideAddress(url);
  if (address) window.open(address, "_blank", "noopener");
};

/** What a result card's button does, wherever the card is shown. */
export function cardAction(action: CardButton, result: SignInResult, list: AppsList | undefined, begin: Begin,
  go: (route: Route) => void, trip?: { to: Route; key: string }) {
  const orgId = resultOrg(result);
  const org = list?.orgs.find((o) => o.id === orgId);
  if (action === "open") {
    const first = org?.connections[0];
    if (org && first) go({ name: "app", id: `${org.id}/${first.id}`, ...(result.account ? { account: result.account } : {}) });
    return Promise.resolve();
  }
  if (action === "dismiss" || orgId === undefined) return Promise.resolve();
  if (action === "allow") return begin({ org: orgId, permissions: result.refused, ...(result.account ? { account: result.account } : {}) }, trip);
  return begin({ org: orgId, permissions: result.asked }, trip);
}

function AppRow({ app }: { app: App }) {
  const { go } = useNav();
  const mark = app.connection.mark ?? app.org.mark;
  return (
    <li>
      <button type="button" className="control row flex w-full items-center gap-[12px] text-left"
        onClick={() => go({ name: "app", id: app.id })}>
        <AppIcon mark={mark} title={app.connection.title} />
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="truncate text-label">{app.connection.title}</span>
          <span className="truncate caption tone-text-quiet">{app.org.title}. {app.connection.line}</span>
        </span>
        {app.inUse ? <span className="caption tone-text-quiet">{app.unfinished ? "Finish setting up" : "On"}</span>
          : <span className="chip caption" aria-hidden="true">Add</span>}
      </button>
    </li>
  );
}

function Featured({ apps }: { apps: App[] }) {
  const { go } = useNav();
  return (
    <ul aria-label="Featured apps" className="m-0 flex list-none gap-[12px] overflow-x-auto p-0">
      {apps.map((app) => {
        const mark = app.connection.mark ?? app.org.mark;
        return (
          <li key={app.id} className="flex-none" style={{ width: 188 }}>
            <button type="button" className="control panel flex h-full w-full flex-col items-start gap-[8px] p-[14px] text-left"
              style={tintedCard(mark)} onClick={() => go({ name: "app", id: app.id })}>
              <AppIcon mark={mark} title={app.connection.title} />
              <span className="text-label font-medium">{app.connection.title}</span>
              <span className="caption tone-text-quiet line-clamp-2">{app.connection.line}</span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function ListView({ route }: { route: AppsRoute }) {
  const { go } = useNav();
  const list = useAppsList();
  const begin = useBeginSignIn();
  const [back, setBack] = useState<SignInResult | undefined>(route.back);
  useEffect(() => setBack(route.back), [route.back]);
  const [query, setQuery] = useState("");
  const [busy, setBusy] = useState(false);
  const apps = useMemo(() => (list.data ? appsToShow(list.data) : []), [list.data]);
  const accounts = list.data?.orgs.reduce((n, org) => n + org.accounts.length, 0) ?? 0;
  const card = back ? resultCard(back, list.data) : null;
  const act = (action: CardButton) => {
    if (!back) return;
    if (action === "dismiss" || action === "open") setBack(undefined);
    setBusy(true);
    void cardAction(action, back, list.data, begin, go).finally(() => setBusy(false));
  };
  const found = query.trim() === "" ? null : searchApps(apps, query);
  return (
    <AppPageFrame title="Apps" line="Let Vorn use your other accounts. You choose what it may do in each."
      refetch={[() => list.refetch()]}
      right={(
        <div className="flex items-center gap-[8px]">
          <Chip label={<>Connected<span aria-hidden="true"> {accounts}</span></>}
            aria-label={`Connected, ${accounts} ${accounts === 1 ? "account" : "accounts"}`}
            onClick={() => go({ name: "apps", view: "connected" })} />
          <IconButton label="Add an app by its address" onClick={() => go({ name: "apps", view: "add" })}>
            <Plus size={20} aria-hidden="true" />
          </IconButton>
        </div>
      )}>
      {card ? <ResultCardView card={card} busy={busy} onAction={act} /> : null}
      <TextInput type="search" aria-label="Search apps" placeholder="Search apps" value={query}
        onChange={(e) => setQuery(e.target.value)} />
      {list.isPending ? <div className="later"><PlaceholderLines /></div>
        : list.isError && !list.data ? <LoadFailedRow what="apps" onRetry={() => { void list.refetch(); }} />
          : apps.length === 0 ? <p className="m-0 text-label tone-text-quiet">Apps aren't available here yet.</p>
            : found ? (found.length === 0 ? <p className="m-0 text-label tone-text-quiet">Nothing matches "{query}".</p>
              : <ul aria-label="Matching apps" className="m-0 flex list-none flex-col gap-[2px] p-0">{found.map((a) => <AppRow key={a.id} app={a} />)}</ul>)
              : (
                <>
                  <Featured apps={featured(apps)} />
                  <Section title="All apps">
                    <ul aria-label="All apps" className="m-0 flex list-none flex-col gap-[2px] p-0">{apps.map((a) => <AppRow key={a.id} app={a} />)}</ul>
                  </Section>
                </>
              )}
    </AppPageFrame>
  );
}

function useVornNames(): (ids: string[]) => string[] {
  const vorns = service.vorn.vorns.useQuery();
  return (ids) => ids.map((id) => vorns.data?.vorns.find((v) => v.id === id)?.name).filter((n): n is string => !!n);
}

function OrgSection({ org, disconnect, names }: { org: Org; disconnect: ReturnType<typeof useDisconnect>;
  names: (ids: string[]) => string[] }) {
  const { go } = useNav();
  const begin = useBeginSignIn();
  const [chosenId, setChosenId] = useState<string | undefined>(undefined);
  const chooser = useChooser();
  const account = org.accounts.find((a) => a.id === chosenId) ?? org.accounts[0]!;
  const everyone = org.signIn === "everyone";
  const canAdd = org.signIn !== "pairing" && !everyone
    && !(org.signIn === "certificate" && (!org.certificate || org.connections.length === 0));
  const add = () => {
    if (org.signIn === "phone") {
      go({ name: "app-sign-in", org: org.id, title: org.title, permissions: [], back: { name: "apps", view: "connected" } });
    } else if (org.signIn === "certificate" && org.certificate && org.connections[0]) {
      go({ name: "app-certificate", org: org.id, app: `${org.id}/${org.connections[0].id}`,
        screen: nextScreen(org.certificate), permissions: [] });
    } else void begin({ org: org.id, permissions: [] });
  };
  const used = names(account.vorns ?? []);
  return (
    <section aria-label={org.title} className="panel flex flex-col gap-[10px] p-[16px]">
      <div className="flex items-center gap-[12px]">
        <AppIcon mark={org.mark} title={org.title} />
        <div className="flex min-w-0 flex-1 flex-col">
          <h2 className="m-0 font-medium text-label">{org.title}</h2>
          {org.accounts.length > 1 ? <AccountButton account={account} org={org} onOpen={chooser.open} />
            : everyone ? null : <span className="caption tone-text-quiet">{account.email}</span>}
        </div>
        {everyone ? null : (
          <Button size="sm" tone="remove" label={removeLabel(org, true)} busy={disconnect.busy}
            onClick={() => { void disconnect.start(org, account); }} />
        )}
      </div>
      {account.signInAgain ? <p className="m-0 caption tone-text-failed">{org.title} ended Vorn's sign-in here. Sign in again on any of its apps.</p> : null}
      {everyone ? null : <p className="m-0 caption tone-text-quiet">{used.length > 0 ? `Used by ${used.join(", ")}` : "Not used yet"}</p>}
      <ul className="m-0 flex list-none flex-col gap-[2px] p-0">
        {org.connections.map((connection) => {
          const on = connection.permissions.filter((p) => account.on.includes(permissionKey(connection.id, p.id))).map((p) => p.title);
          return (
            <li key={connection.id}>
              <button type="button" className="control row flex w-full items-center gap-[10px] text-left"
                onClick={() => go({ name: "app", id: `${org.id}/${connection.id}`, account: account.id })}>
                <AppIcon mark={connection.mark ?? org.mark} title={connection.title} size={28} />
                <span className="flex min-w-0 flex-col">
                  <span className="text-label">{connection.title}</span>
                  <span className="caption tone-text-quiet">{on.length > 0 ? on.join(", ") : "Off"}</span>
                </span>
              </button>
            </li>
          );
        })}
      </ul>
      {chooser.shown ? <AccountChooser org={org} chosen={account.id} opener={chooser.opener} onClose={chooser.close}
        onChoose={(a) => setChosenId(a.id)} onAdd={canAdd ? add : undefined} /> : null}
    </section>
  );
}

function ConnectedView() {
  const { go } = useNav();
  const list = useAppsList();
  const names = useVornNames();
  const disconnect = useDisconnect(names);
  const orgs = (list.data?.orgs ?? []).filter((o) => o.accounts.length > 0);
  const sorted = [...orgs.filter((o) => o.signIn === "everyone"), ...orgs.filter((o) => o.signIn !== "everyone")];
  return (
    <AppPageFrame title="Connected" line="The accounts Vorn can use, and what's on in each." back={() => go({ name: "apps" })}
      refetch={[() => list.refetch()]}>
      <DisconnectNotice notice={disconnect.notice} open={openOutside} />
      <ErrorLine text={disconnect.failed} />
      {list.isPending ? <div className="later"><PlaceholderLines /></div>
        : list.isError && !list.data ? <LoadFailedRow what="your accounts" onRetry={() => { void list.refetch(); }} />
          : sorted.length === 0 ? (
            <div className="flex flex-col items-start gap-[10px]">
              <p className="m-0 text-label tone-text-quiet">Nothing connected yet.</p>
              <Button tone="secondary" label="Browse apps" onClick={() => go({ name: "apps" })} />
            </div>
          ) : sorted.map((org) => <OrgSection key={org.id} org={org} disconnect={disconnect} names={names} />)}
    </AppPageFrame>
  );
}

export const kLinkDidntWork = "That link didn't work. Check you copied all of it, starting with https://";

function AddView() {
  const { go } = useNav();
  const begin = useBeginSignIn();
  const check = service.vorn.apps.checkServer.useMutation();
  const openServer = service.vorn.apps.openServer.useMutation();
  const [text, setText] = useState("");
  const [failedFor, setFailedFor] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const host = addressHost(text);
  const next = async () => {
    if (busy || !isAddress(text)) return;
    const url = text.trim();
    setBusy(true);
    try {
      const answer = await check.mutateAsync({ url });
      if (answer.credentials) {
        go({ name: "app-credentials", url, title: answer.title ?? host ?? url, redirect: answer.redirect ?? "" });
      } else if (answer.open) {
        await openServer.mutateAsync({ url });
        go({ name: "apps" });
      } else {
        await begin({ org: "mcp", permissions: [], url });
      }
    } catch {
      setFailedFor(text);
    } finally {
      setBusy(false);
    }
  };
  return (
    <AppPageFrame title="Add an app" line="Some apps give you a link so Vorn can work with them. Paste it here, sign in, and Vorn can help you there too."
      back={() => go({ name: "apps" })}>
      <Figure size={72} pose="point" />
      <section className="panel flex flex-col gap-[10px] p-[16px]">
        <h2 className="m-0 font-medium text-label">The app's link</h2>
        <Field label="App address">
          <TextInput type="url" inputMode="url" placeholder="https://" value={text} onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => { if (e.key === "Enter") void next(); }} />
        </Field>
        {host ? <p className="m-0 caption tone-text-quiet">Adding {host}</p> : null}
        {failedFor !== null && failedFor === text ? <ErrorLine text={kLinkDidntWork} /> : null}
        <Button size="lg" label="Next" busy={busy} disabled={!isAddress(text)} onClick={() => { void next(); }} />
      </section>
      <Section title="What happens">
        <ol className="m-0 flex flex-col gap-[4px] pl-[18px] text-label">
          <li>Paste the link the app gives you.</li>
          <li>Sign in to the app, on its own page.</li>
          <li>Vorn can use it, and asks you before it changes anything.</li>
        </ol>
        <p className="m-0 caption tone-text-quiet">Apps sometimes call this an MCP link or address.</p>
      </Section>
    </AppPageFrame>
  );
}

export function AppsScreen({ route }: { route: Route }) {
  const apps = route as AppsRoute;
  return (
    <div data-screen="apps" data-view={apps.view ?? "list"} className="h-full">
      {apps.view === "connected" ? <ConnectedView /> : apps.view === "add" ? <AddView /> : <ListView route={apps} />}
    </div>
  );
}
