// One app's page (route `app`): what Vorn may do there with each account,
// the held keys and "Update permissions", the account chooser, setup steps,
// the events, adding another account and disconnecting.
import { useEffect, useMemo, useRef, useState } from "react";
import { service } from "../../bridge/service";
import { AppPageFrame, Button, ErrorLine, LoadFailedRow, Placeholder, PlaceholderLines, Section, Switch } from "../../kit";
import { useNav, useCurrentVorn, type Route } from "../router";
import { AccountButton, AccountChooser, DisconnectNotice, removeLabel, useChooser, useDisconnect } from "./accounts";
import { openOutside } from "./apps_screen";
import { BotsSection } from "./bots/bots_section";
import { ProgressCard } from "./certificate/certificate";
import { AppIcon, QrImage } from "./icon";
import {
  chooseAccount, connectionKeys, findApp, isSwitchOn, offered, pairingText, permissionKey, permissionLine, permissionState,
  switchPermission, updateOn, eventCues, type AppAccount, type Connection, type Org,
} from "./model";
import { PhoneSignIn } from "./phone/phone_sign_in";
import { useTrip } from "./trip";
import { useAddAccount, useAppsList, useSavePermissions } from "./use_apps";
import { PlacesSection } from "./weather/places_section";

type AppRoute = Extract<Route, { name: "app" }>;

function backOf(route: AppRoute, org: Org | undefined): Route {
  if (route.vorn) {
    return route.account && org ? { name: "vorn-account", vorn: route.vorn, org: org.id, account: route.account }
      : { name: "vorn-apps", vorn: route.vorn };
  }
  return org?.signIn === "everyone" ? { name: "apps", view: "connected" } : { name: "apps" };
}

function Events({ appId, connection }: { appId: string; connection: Connection }) {
  const { go } = useNav();
  const cues = service.vorn.watches.useQuery(undefined, { enabled: connection.events.length > 0 });
  if (connection.events.length === 0) return null;
  return (
    <Section title="What it tells Vorn" hint="Vorn hears of each as it happens, and can act on it.">
      <ul className="m-0 flex list-none flex-col gap-[6px] p-0">
        {connection.events.map((event) => {
          const doing = eventCues(cues.data?.watches ?? [], appId, event.name);
          const body = (
            <>
              <span className="text-label">{event.title}</span>
              <span className="caption tone-text-quiet">{event.description}</span>
              {doing ? <span className={`caption ${doing.failed ? "tone-text-failed" : ""}`}>{doing.line}</span> : null}
            </>
          );
          return (
            <li key={event.name} className="flex flex-col">
              {doing ? (
                <button type="button" className="control flex flex-col border-0 bg-transparent p-0 text-left"
                  onClick={() => go({ name: "watches", ...(doing.watch ? { watch: doing.watch } : {}) })}>{body}</button>
              ) : body}
            </li>
          );
        })}
      </ul>
    </Section>
  );
}

function NotAvailable({ org, connection, account }: { org: Org; connection: Connection; account?: AppAccount }) {
  const { withheld } = offered(connection, account);
  if (withheld.length === 0) return null;
  return (
    <Section title="Not available" hint={`Vorn checked with ${org.title} when you connected. If that changes, connect again.`}>
      <ul className="m-0 flex list-none flex-col gap-[6px] p-0">
        {withheld.map((p) => (
          <li key={p.id} className="flex flex-col">
            <span className="text-label">{p.withheld!.title}</span>
            <span className="caption tone-text-quiet">{p.withheld!.line}</span>
          </li>
        ))}
      </ul>
    </Section>
  );
}

function SetupSteps({ org, account }: { org: Org; account: AppAccount }) {
  const utils = service.useUtils();
  const vorn = useCurrentVorn();
  const openedWith = useRef(account.stepsLeft ?? 0);
  const things = service.vorn.apps.things.useQuery({ org: org.id, connector: account.id },
    { refetchInterval: (query) => (query.state.data?.left === 0 ? false : 4_000) });
  const left = things.data?.left;
  useEffect(() => {
    if (left !== undefined && left !== (account.stepsLeft ?? 0)) void utils.vorn.apps.list.invalidate(vorn);
  }, [left, account.stepsLeft, utils, vorn]);
  if (things.isPending) return (account.stepsLeft ?? 0) > 0 ? <Placeholder className="h-[80px] w-full" /> : null;
  if (things.isError || !things.data) {
    return <p className="m-0 caption tone-text-failed">Couldn't ask {org.title} what's left to set up. Try again in a moment.</p>;
  }
  const { steps } = things.data;
  if (steps.length === 0 || (things.data.left === 0 && openedWith.current === 0)) return null;
  const total = steps.length + 1;
  const done = total - things.data.left;
  return (
    <section className="panel flex flex-col gap-[10px] p-[16px]">
      <h2 className="m-0 font-medium text-label">{things.data.left === 0 ? `${org.title} is set up` : `Finish setting up ${org.title}`}</h2>
      <p className="m-0 caption tone-text-quiet">{done} of {total}</p>
      {things.data.left === 0 ? <p className="m-0 text-label">{steps[0]?.done}</p> : steps.filter((s) => s.things.some((t) => !t.done)).map((step) => (
        <div key={step.id} className="flex flex-col gap-[6px]">
          <span className="text-label">{step.title}</span>
          <span className="caption tone-text-quiet">{step.line}</span>
          <span className="caption">{step.things.filter((t) => !t.done).map((t) => t.name).join(", ")} {step.waiting}</span>
          {step.qr ? <QrImage svg={step.qr} size={148} /> : null}
          <p className="m-0 caption">{step.action}: scan it with the phone your {org.title} app is on, or{" "}
            <button type="button" className="control underline bg-transparent border-0 p-0 text-brand"
              onClick={() => { if (step.link) openOutside(step.link); }}>open the link there</button>.</p>
        </div>
      ))}
    </section>
  );
}

function Switches({ org, connection, account, held, setHeld, save }: {
  org: Org; connection: Connection; account: AppAccount; held: string[]; setHeld: (h: string[]) => void;
  save: ReturnType<typeof useSavePermissions>;
}) {
  const { shown } = offered(connection, account);
  const sending = save.sending;
  return (
    <Section title="What Vorn can do">
      {account.signInAgain ? (
        <p className="m-0 caption tone-text-failed">{org.title} ended Vorn's sign-in here. Until you sign in again, Vorn can't use any of it.</p>
      ) : null}
      <ul className="m-0 flex list-none flex-col gap-[8px] p-0">
        {shown.map((p) => {
          const key = permissionKey(connection.id, p.id);
          const state = permissionState(key, account, held);
          const on = sending ? sending.includes(key) || held.includes(key) : isSwitchOn(state);
          return (
            <li key={p.id} className="flex items-center gap-[12px]">
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="text-label">{p.title}</span>
                <span className="caption tone-text-quiet" data-line={key}>{permissionLine(state, org.title)}</span>
              </span>
              <Switch on={on} label={`${p.title} with ${account.email}`} disabled={save.busy}
                onChange={(turnOn) => {
                  const next = switchPermission(account, connection, key, turnOn, held);
                  setHeld(next.held);
                  if (next.send) void save.save(org.id, account.id, next.send);
                }} />
            </li>
          );
        })}
      </ul>
      <ErrorLine text={save.failed} />
    </Section>
  );
}

function WithoutAccount({ org, connection, add }: { org: Org; connection: Connection; add: (keys?: string[]) => Promise<void> }) {
  const { go } = useNav();
  const keys = connectionKeys(connection);
  const [off, setOff] = useState<string[]>([]);
  const going = org.signIn === "certificate" && org.certificate?.going ? org.certificate : null;
  const on = keys.filter((k) => !off.includes(k));
  if (going) {
    return (
      <>
        <ProgressCard org={org} certificate={going} />
        <Button size="lg" label="Carry on" onClick={() => { void add(on); }} />
      </>
    );
  }
  if (org.signIn === "pairing") {
    return (
      <>
        <p className="m-0 text-label">{pairingText(org.id)}</p>
        <Button size="lg" label="Add a device" onClick={() => go({ name: "add", step: "choose" })} />
      </>
    );
  }
  return (
    <>
      <Section title="What Vorn can do" hint={`Turn off what you don't want. ${org.title} asks you for the rest when you sign in.`}>
        <ul className="m-0 flex list-none flex-col gap-[8px] p-0">
          {offered(connection, undefined).shown.map((p) => {
            const key = permissionKey(connection.id, p.id);
            const isOn = !off.includes(key);
            return (
              <li key={p.id} className="flex items-center gap-[12px]">
                <span className="flex min-w-0 flex-1 flex-col">
                  <span className="text-label">{p.title}</span>
                  <span className="caption tone-text-quiet">{isOn ? `${org.title} will ask you` : "Off"}</span>
                </span>
                <Switch on={isOn} label={p.title}
                  onChange={(turnOn) => setOff(turnOn ? off.filter((k) => k !== key) : [...off, key])} />
              </li>
            );
          })}
        </ul>
      </Section>
      <Events appId={`${org.id}/${connection.id}`} connection={connection} />
      <Button size="lg" label={org.signIn === "certificate" ? "Add your certificates" : `Sign in with ${org.title}`}
        disabled={on.length === 0 && keys.length > 0} onClick={() => { void add(on); }} />
    </>
  );
}

function WithAccount({ route, org, connection, account, setChosen, add, disconnect }: {
  route: AppRoute; org: Org; connection: Connection; account: AppAccount; setChosen: (id: string) => void;
  add: (keys?: string[], account?: AppAccount) => Promise<void>; disconnect: ReturnType<typeof useDisconnect>;
}) {
  const [held, setHeld] = useState<string[]>([]);
  const trip = useMemo(() => ({ to: route as Route, key: `app:${org.id}/${connection.id}` }), [route, org.id, connection.id]);
  const save = useSavePermissions(trip);
  // The result of a sign-in this page began: the trip is done, and the list is read again.
  const returned = useTrip(trip.key);
  const utils = service.useUtils();
  const vorn = useCurrentVorn();
  useEffect(() => {
    if (!returned.back) return;
    returned.done();
    void utils.vorn.apps.list.invalidate(vorn);
  }, [returned.back]); // eslint-disable-line react-hooks/exhaustive-deps
  const chooser = useChooser();
  const everyone = org.signIn === "everyone";
  const mine = connectionKeys(connection);
  const waiting = account.on.filter((k) => mine.includes(k) && !account.granted.includes(k));
  const realHeld = held.filter((k) => !account.granted.includes(k) && !account.on.includes(k));
  const asking = [...waiting, ...realHeld];
  return (
    <>
      {route.id === "telegram/telegram" ? <BotsSection vorn={vorn?.vorn} usable={account.used !== false} /> : null}
      {org.id === "weather" ? <PlacesSection /> : null}
      {everyone ? null : (
        <Section title="Account">
          <AccountButton account={account} org={org} onOpen={chooser.open} />
        </Section>
      )}
      {connection.setup ? <SetupSteps org={org} account={account} /> : null}
      {account.signInAgain ? (
        <Button label="Sign in again" onClick={() => { void add(account.on, account); }} />
      ) : null}
      <Switches org={org} connection={connection} account={account} held={realHeld} setHeld={setHeld} save={save} />
      <NotAvailable org={org} connection={connection} account={account} />
      <Events appId={`${org.id}/${connection.id}`} connection={connection} />
      {asking.length > 0 ? (
        <div className="flex flex-col gap-[4px]">
          <Button label="Update permissions" busy={save.busy}
            onClick={() => { void save.save(org.id, account.id, updateOn(account, connection, realHeld)).then((ok) => { if (ok) setHeld([]); }); }} />
          <p className="m-0 caption tone-text-quiet">{org.title} will open to ask you for {asking.length === 1 ? "this" : "these"}.</p>
        </div>
      ) : null}
      {everyone ? null : (
        <div className="flex flex-col items-start gap-[8px]">
          {org.signIn === "pairing" ? null : (
            <Button tone="secondary" label={`Add another ${org.title} account`} onClick={() => { void add(); }} />
          )}
          <Button tone="remove" label={removeLabel(org)} busy={disconnect.busy}
            onClick={() => { void disconnect.start(org, account); }} />
          <ErrorLine text={disconnect.failed} />
        </div>
      )}
      {chooser.shown ? (
        <AccountChooser org={org} chosen={account.id} opener={chooser.opener} onClose={chooser.close}
          onChoose={(a) => setChosen(a.id)} onAdd={org.signIn === "pairing" ? undefined : () => { void add(); }} />
      ) : null}
    </>
  );
}

export function AppScreen({ route }: { route: Route }) {
  const app = route as AppRoute;
  const { go } = useNav();
  const list = useAppsList();
  const found = findApp(list.data, app.id);
  const org = found?.org;
  const [chosen, setChosen] = useState<string | undefined>(app.account);
  // When the list gains an account that wasn't there before, that one is shown.
  const known = useRef<string[] | null>(null);
  const idsKey = org?.accounts.map((a) => a.id).join("\u0000");
  useEffect(() => {
    if (!org) return;
    const before = known.current;
    known.current = org.accounts.map((a) => a.id);
    const fresh = before ? org.accounts.find((a) => !before.includes(a.id)) : undefined;
    if (fresh) setChosen(fresh.id);
  }, [idsKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const account = org ? chooseAccount(org.accounts, chosen, undefined) : undefined;
  const add = useAddAccount(org, found?.connection);
  const vorns = service.vorn.vorns.useQuery();
  const names = (ids: string[]) => ids.map((id) => vorns.data?.vorns.find((v) => v.id === id)?.name).filter((n): n is string => !!n);
  const disconnect = useDisconnect(names);
  const back = () => go(backOf(app, org));
  if (!found || !org) {
    return (
      <div data-screen="app" className="h-full">
        <AppPageFrame title="Apps" back={back}>
          {list.isPending ? <div className="later"><PlaceholderLines /></div>
            : list.isError && !list.data ? <LoadFailedRow what="this app" onRetry={() => { void list.refetch(); }} />
              : <p className="m-0 text-label tone-text-quiet">This app isn't available here.</p>}
        </AppPageFrame>
      </div>
    );
  }
  const { connection } = found;
  if (org.signIn === "phone" && org.accounts.length === 0) {
    return (
      <div data-screen="app" className="h-full">
        <PhoneSignIn route={{ name: "app-sign-in", org: org.id, title: org.title, permissions: connectionKeys(connection),
          back: backOf(app, org) }} />
      </div>
    );
  }
  return (
    <div data-screen="app" className="h-full">
      <AppPageFrame back={back} refetch={[() => list.refetch()]}
        title={<span className="flex items-center gap-[12px]"><AppIcon mark={connection.mark ?? org.mark} title={connection.title} />{connection.title}</span>}
        line={`${org.title}. ${connection.line}`}>
        {org.caution ? <p className="panel m-0 p-[14px] text-label">{org.caution}</p> : null}
        <DisconnectNotice notice={disconnect.notice} open={openOutside} />
        {account ? <WithAccount key={account.id} route={app} org={org} connection={connection} account={account}
          setChosen={setChosen} add={add} disconnect={disconnect} />
          : <WithoutAccount org={org} connection={connection} add={(keys) => add(keys)} />}
      </AppPageFrame>
    </div>
  );
}
