// The needs-a-connection card drawn in a conversation: what Vorn asks to
// use, grouped by organisation, with the action that allows it (sign in,
// allow, sign in again, add a device) and the result card of a sign-in it
// started; or a connector step with its QR code, read until it is done.
import { useEffect, useMemo, useRef, useState } from "react";
import { Link as LinkIcon, Plus } from "lucide-react";
import { service } from "../../bridge/service";
import { Avatar, Button, ErrorLine, Figure, PlaceholderLines } from "../../kit";
import { AccountChooser, useChooser } from "./accounts";
import type { OutputRecord } from "../conversation/outputs";
import { useCurrentVorn, useNav, type Route } from "../router";
import { cardAction, openOutside } from "./apps_screen";
import { AppIcon, QrImage } from "./icon";
import {
  connectionKeys, initialOf, joinAnd, keyTitle, pairingText, readAppsList, permissionKey, resultCard, type AppAccount, type AppsList, type Org,
} from "./model";
import { ResultCardView } from "./result_card";
import { useTrip } from "./trip";
import { kTryAgain, useBeginSignIn, useSavePermissions } from "./use_apps";

export interface AskedItem { connection: string; org: string; title: string; permission?: string }
export interface Group { org: string; name: string; items: AskedItem[] }

const text = (v: unknown): v is string => typeof v === "string" && v !== "";

/** The asked items, grouped by organisation id in the order they come. */
export function groupsOf(output: OutputRecord): Group[] {
  const items: AskedItem[] = Array.isArray(output.permissions)
    ? (output.permissions as Record<string, unknown>[]).map((p) => ({ connection: String(p.connection), org: String(p.org),
      title: String(p.title), ...(text(p.permission) ? { permission: p.permission } : {}) }))
    : [{ connection: String(output.connection), org: String(output.org), title: String(output.title),
      ...(text(output.permission) ? { permission: output.permission } : {}) }];
  const groups: Group[] = [];
  for (const item of items) {
    const id = item.connection.split("/")[0]!;
    const group = groups.find((g) => g.org === id);
    if (group) group.items.push(item);
    else groups.push({ org: id, name: item.org, items: [item] });
  }
  return groups;
}

/** The keys a group asks: each item's "{connection}.{permission}", or every key of its connection. */
export function askedKeys(group: Group, list: AppsList | undefined): string[] {
  const org = list?.orgs.find((o) => o.id === group.org);
  const keys: string[] = [];
  for (const item of group.items) {
    const connectionId = item.connection.split("/")[1]!;
    if (item.permission) keys.push(permissionKey(connectionId, item.permission));
    else {
      const connection = org?.connections.find((c) => c.id === connectionId);
      if (connection) keys.push(...connectionKeys(connection));
    }
  }
  return [...new Set(keys)];
}

function pickAccount(org: Org | undefined, keys: string[], connector: string | undefined): AppAccount | undefined {
  if (!org || org.accounts.length === 0) return undefined;
  const accounts = org.accounts;
  return accounts.find((a) => a.id === connector)
    ?? accounts.find((a) => keys.every((k) => a.on.includes(k)))
    ?? (accounts.filter((a) => a.used).length === 1 ? accounts.find((a) => a.used) : undefined)
    ?? (accounts.length === 1 ? accounts[0] : undefined)
    ?? accounts.find((a) => !a.signInAgain)
    ?? accounts[0];
}

/** The chosen account as a chip that opens the chooser; a plus and "Another {org} account" while a new one is on its way. */
function AccountChip({ org, account, onOpen }: { org: Org; account: AppAccount | undefined; onOpen: (opener: HTMLElement) => void }) {
  const name = account?.email ?? `Another ${org.title} account`;
  const place = account && org.accounts.length > 1 ? `${org.accounts.indexOf(account) + 1} of ${org.accounts.length}` : null;
  return (
    <button type="button" className="control chip flex items-center gap-[6px]"
      aria-label={`${name}${place ? `, ${place}` : ""}, change account`} onClick={(e) => onOpen(e.currentTarget)}>
      {account ? <Avatar initial={initialOf(account.email)} size={20} />
        : <span aria-hidden="true" className="flex h-[20px] w-[20px] items-center justify-center rounded-full tone-quiet"><Plus size={12} /></span>}
      <span className="truncate">{name}</span>
      {place ? <span className="caption tone-text-quiet">{place}</span> : null}
    </button>
  );
}

function GroupAction({ group, groups, output, list, several }: {
  group: Group; groups: Group[]; output: OutputRecord; list: AppsList | undefined; several: boolean;
}) {
  const { route, go } = useNav();
  const begin = useBeginSignIn();
  const org = list?.orgs.find((o) => o.id === group.org);
  const keys = askedKeys(group, list);
  const connector = text(output.connector) ? output.connector : undefined;
  const tripKey = `needs:${JSON.stringify(groups)}:${connector ?? ""}#${group.org}`;
  const trip = useMemo(() => ({ to: route, key: tripKey }), [route, tripKey]);
  const view = useTrip(tripKey);
  const save = useSavePermissions(trip);
  const [failed, setFailed] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [notNow, setNotNow] = useState(false);
  const cardRef = useRef<HTMLDivElement>(null);
  const [picked, setPicked] = useState<string | undefined>(undefined);
  const [addedFrom, setAddedFrom] = useState<string[] | null>(null);
  const chooser = useChooser();
  // After "Add another account", the account that wasn't there before is the one shown (none until it comes).
  const account = addedFrom ? org?.accounts.find((a) => !addedFrom.includes(a.id))
    : org?.accounts.find((a) => a.id === picked) ?? pickAccount(org, keys, connector);
  const allowed = account !== undefined && keys.length > 0 && keys.every((k) => account.on.includes(k));
  const card = view.back ? resultCard(view.back, list) : null;
  useEffect(() => {
    if (card && view.fresh) {
      cardRef.current?.scrollIntoView?.({ block: "nearest" });
      view.seen();
    }
  }, [card, view]);
  const pairing = org?.signIn === "pairing";
  const chip = !several && org !== undefined && org.accounts.length > 0 && !pairing && org.signIn !== "everyone";
  const again = account?.signInAgain === true;
  const label = pairing && !account ? "Add a device" : again ? "Sign in again"
    : account || org?.signIn === "everyone" ? "Allow" : "Sign in";
  const act = async (adding = false) => {
    if (!org) return;
    setFailed(null);
    if (adding) {
      setAddedFrom(org.accounts.map((a) => a.id));
      if (org.signIn === "phone") {
        go({ name: "app-sign-in", org: org.id, title: org.title, permissions: keys, back: route });
      } else {
        await begin({ org: org.id, permissions: keys }, trip);
      }
      return;
    }
    const first = group.items[0]!;
    if (pairing && !account) {
      go({ name: "add", step: "choose" });
    } else if (org.signIn === "phone" && (!account || again)) {
      go({ name: "app-sign-in", org: org.id, title: org.title, permissions: keys, back: route,
        ...(again && account ? { account: account.id } : {}) });
    } else if (org.signIn === "certificate" && (!account || again) && org.certificate) {
      go({ name: "app-certificate", org: org.id, app: first.connection, screen: "number", permissions: keys });
    } else if (account && !again) {
      const ok = await save.save(org.id, account.id, [...new Set([...account.on, ...keys])]);
      if (!ok) setFailed(kTryAgain);
    } else {
      setBusy(true);
      try {
        await begin({ org: org.id, permissions: keys, ...(again && account ? { account: account.id } : {}) }, trip);
      } finally {
        setBusy(false);
      }
    }
  };
  if (notNow) return <p className="m-0 caption tone-text-quiet">Not now</p>;
  return (
    <div className="flex flex-col gap-[8px]" data-group={group.org}>
      {several ? (
        <div className="flex items-center gap-[10px]">
          <span className="flex min-w-0 flex-1 flex-col">
            <span className="text-label">{group.name}</span>
            <span className="caption tone-text-quiet">{group.items.map((i) => (i.permission
              ? keyTitle(permissionKey(i.connection.split("/")[1]!, i.permission), org) : i.title))
              .map((t, at) => (at === 0 ? t : lowerFirst(t))).join(", ")}{account ? `, on ${account.email}` : ""}</span>
          </span>
          {allowed ? <span className="caption">Allowed</span> : null}
        </div>
      ) : !allowed && group.items.length > 1 ? (
        <ul className="m-0 flex list-none flex-col gap-[4px] p-0">
          {group.items.map((item) => {
            const conn = org?.connections.find((c) => c.id === item.connection.split("/")[1]);
            return (
              <li key={`${item.connection}.${item.permission ?? ""}`} className="flex items-center gap-[8px] caption">
                <AppIcon mark={conn?.mark ?? org?.mark} title={item.title} size={20} />
                <span>{item.permission ? keyTitle(permissionKey(item.connection.split("/")[1]!, item.permission), org) : item.title}</span>
              </li>
            );
          })}
        </ul>
      ) : null}
      {card ? (
        <div ref={cardRef}>
          <ResultCardView compact card={card} onAction={(action) => {
            if (action === "dismiss") { view.done(); return; }
            view.done();
            void cardAction(action, view.back!, list, begin, go, trip);
          }} />
        </div>
      ) : allowed ? (
        <p className="m-0 caption">{org && org.accounts.length > 1 ? `Allowed on ${account!.email}` : "Allowed"}</p>
      ) : (
        <div className="flex flex-wrap items-center gap-[8px]">
          {chip ? <AccountChip org={org!} account={account} onOpen={(opener) => chooser.open(opener)} /> : null}
          <Button size={several ? "sm" : "md"} label={label} busy={busy || save.busy}
            disabled={!list || keys.length === 0 && !pairing} onClick={() => { void act(); }} />
          {several ? null : <Button tone="inset" label="Not now" onClick={() => setNotNow(true)} />}
        </div>
      )}
      <ErrorLine text={failed ?? save.failed} />
      {chooser.shown && org ? (
        <AccountChooser org={org} chosen={account?.id} opener={chooser.opener} onClose={chooser.close}
          heading={`${org.accounts.length} ${org.title} ${org.accounts.length === 1 ? "account" : "accounts"} connected`}
          onChoose={(a) => { setAddedFrom(null); setPicked(a.id); }} onAdd={() => { void act(true); }} />
      ) : null}
    </div>
  );
}

function ConnectorStep({ output, list }: { output: OutputRecord; list: AppsList | undefined }) {
  const step = output.step as Record<string, unknown>;
  const input = { connection: String(output.connection), connector: String(step.connector ?? output.connector ?? ""),
    step: String(step.id ?? step.step ?? "step"), about: String(step.about ?? "") };
  const read = service.vorn.apps.step.useQuery(input, {
    refetchInterval: (q) => (q.state.data?.done ? false : 4_000), refetchOnWindowFocus: true });
  const done = service.vorn.apps.stepDone.useMutation();
  const firstDone = useRef<boolean | null>(null);
  const [reportFailed, setReportFailed] = useState(false);
  useEffect(() => {
    if (!read.data) return;
    if (firstDone.current === null) {
      firstDone.current = read.data.done;
      return;
    }
    if (read.data.done && firstDone.current === false) {
      firstDone.current = true;
      done.mutateAsync(input).catch(() => setReportFailed(true));
    }
  }, [read.data]); // eslint-disable-line react-hooks/exhaustive-deps
  const orgId = String(output.connection).split("/")[0];
  const org = list?.orgs.find((o) => o.id === orgId);
  const name = String(output.org);
  const title = read.data?.title ?? (text(step.stepTitle) ? step.stepTitle : String(output.title));
  return (
    <section className="panel flex flex-col gap-[10px] p-[16px]" data-connector-step="">
      <div className="flex items-center gap-[10px]">
        <AppIcon mark={org?.mark} title={name} size={28} />
        <h3 className="m-0 text-label font-medium">{title}</h3>
      </div>
      {read.isPending ? <PlaceholderLines lines={1} /> : read.data?.line ? <p className="m-0 caption tone-text-quiet">{read.data.line}</p> : null}
      {read.isError ? <p className="m-0 caption tone-text-failed">Couldn't ask {name} about it. Try again in a moment.</p>
        : read.data?.done ? <p className="m-0 text-label">Added</p>
          : read.data ? (
            <>
              {read.data.qr ? <QrImage svg={read.data.qr} size={148} /> : null}
              <p className="m-0 caption">Scan it with the phone your {name} app is on, or{" "}
                <button type="button" className="control underline bg-transparent border-0 p-0 text-brand"
                  onClick={() => { if (read.data?.link) openOutside(read.data.link); }}>open the link there</button>.</p>
              <p className="m-0 caption tone-text-quiet">Waiting for it to be done</p>
            </>
          ) : null}
      {reportFailed ? <p className="m-0 caption tone-text-failed">Couldn't tell Vorn it's done. Ask it to carry on.</p> : null}
    </section>
  );
}

export function ConnectionCard({ output }: { output: OutputRecord }) {
  const vorn = useCurrentVorn();
  const list = service.vorn.apps.list.useQuery(vorn, { staleTime: 15_000, refetchOnWindowFocus: true, select: readAppsList });
  const groups = useMemo(() => groupsOf(output), [output]);
  const [notNow, setNotNow] = useState(false);
  const step = output.step;
  if (step !== null && typeof step === "object") return <ConnectorStep output={output} list={list.data} />;
  const several = groups.length > 1;
  const why = text(output.why) ? output.why : undefined;
  const group = groups[0]!;
  const org = list.data?.orgs.find((o) => o.id === group.org);
  const single = group.items.length === 1 ? group.items[0] : undefined;
  const distinct = new Set(groups.flatMap((g) => g.items.map((i) => i.connection))).size;
  const keys = askedKeys(group, list.data);
  const chosen = several ? undefined : pickAccount(org, keys, text(output.connector) ? output.connector : undefined);
  const title = several ? `Let Vorn use ${distinct} apps`
    : chosen?.signInAgain ? `Sign in to ${group.name} again`
      : single?.permission ? `Let Vorn ${lowerFirst(keyTitle(permissionKey(single.connection.split("/")[1]!, single.permission), org))}`
        : `Let Vorn use ${joinAnd([...new Set(group.items.map((i) => i.title))])}`;
  const first = org?.connections.find((c) => c.id === group.items[0]!.connection.split("/")[1]);
  const base = new Set(group.items.map((i) => i.connection)).size > 1 ? group.name : group.items[0]!.title;
  // The account is named in the line once it is allowed (until then the chip names it).
  const inLine = chosen !== undefined && keys.length > 0 && keys.every((k) => chosen.on.includes(k)) ? `, ${chosen.email}` : "";
  const line = several ? why
    : org?.signIn === "pairing" ? (why ? `${base}. ${why} ${pairingText(org.id)}` : pairingText(org.id))
      : why ? `${base}${inLine}. ${why}` : first?.line ?? group.name;
  const icons = groups.flatMap((g) => g.items.map((i) => i.connection)).filter((c, i, all) => all.indexOf(c) === i);
  const shown = icons.length > 3 ? icons.slice(0, 2) : icons;
  return (
    <section data-card="needs-connection" aria-label={title} className="panel flex flex-col gap-[12px] p-[16px]">
      <div className="flex items-center gap-[10px]">
        <Figure size={40} pose="point" />
        <LinkIcon size={16} aria-hidden="true" />
        {shown.map((c) => {
          const o = list.data?.orgs.find((x) => x.id === c.split("/")[0]);
          const conn = o?.connections.find((x) => x.id === c.split("/")[1]);
          return <AppIcon key={c} mark={conn?.mark ?? o?.mark} title={conn?.title ?? c} size={28} />;
        })}
        {icons.length > 3 ? <span className="caption">+{icons.length - 2}</span> : null}
      </div>
      <div className="flex flex-col gap-[2px]">
        <h3 className="m-0 text-label font-medium">{title}</h3>
        {line ? <p className="m-0 caption tone-text-quiet">{line}</p> : null}
      </div>
      {notNow ? <p className="m-0 caption tone-text-quiet">Not now</p> : (
        <>
          {groups.map((g) => <GroupAction key={g.org} group={g} groups={groups} output={output} list={list.data} several={several} />)}
          {several ? <Button tone="inset" label="Not now" onClick={() => setNotNow(true)} /> : null}
        </>
      )}
    </section>
  );
}

const lowerFirst = (s: string) => (s === "" ? s : s[0]!.toLowerCase() + s.slice(1));

export type { Route };
