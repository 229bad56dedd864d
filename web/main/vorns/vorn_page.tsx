// A Vorn's page: its head with renaming and the switch menu, what it knows and
// watches for (the main Vorn), what it can use, who can use it, and stopping
// a personal Vorn.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { Check, Laptop, Lock, Plus, Star } from "lucide-react";
import type { OrganisationMember, VornRecord } from "../../bridge/service/procedures";
import { service } from "../../bridge/service";
import { errorFacts } from "../../bridge/service/links";
import { Avatar, Button, ErrorLine, Figure, identifierColour, kAskDot, Placeholder, PullScroller, Section, TextInput } from "../../kit";
import { askToConfirm } from "../confirm";
import { useNav, type Route } from "../router";
import { useShell } from "../shell/shell";
import { addEntry, cleanName, renameError, renameStep, routeVorn, statusLine, typedName, vornRoute } from "./names";
import { appsLine, cuesLine, devicesLine, kRoleLines, knowledgeLine, orderMembers } from "./page_lines";

export function MainStar() {
  return <Star size={16} aria-label="Main" role="img" fill={kAskDot} color={kAskDot} />;
}

function Card({ title, line, tone, onClick, children }: { title: string; line: ReactNode; tone?: "failed" | "ask";
  onClick?: () => void; children?: ReactNode }) {
  const inner = (
    <>
      <span className="font-medium text-label">{title}</span>
      <span className={`caption flex items-center gap-[6px] ${tone === "failed" ? "tone-text-failed" : tone === "ask" ? "tone-text-plain" : "tone-text-quiet"}`}>
        {tone === "ask" ? <span aria-hidden="true" className="h-[8px] w-[8px] flex-none rounded-full" style={{ background: kAskDot }} /> : null}
        {line}
      </span>
      {children}
    </>
  );
  const style = "panel pad-16 flex flex-1 min-w-[160px] flex-col gap-[4px] text-left";
  return onClick ? (
    <button type="button" className={`control ${style} border-0`} onClick={onClick}>{inner}</button>
  ) : <div className={style}>{inner}</div>;
}

function FailedCard({ what, onRetry }: { what: string; onRetry: () => void }) {
  return (
    <div role="alert" className="panel pad-16 flex flex-1 min-w-[160px] flex-col gap-[8px]">
      <span className="caption tone-text-quiet">{what}</span>
      <Button size="sm" tone="secondary" label="Try again" onClick={onRetry} />
    </div>
  );
}

function RenameForm({ vorn, onDone }: { vorn: VornRecord; onDone: () => void }) {
  const utils = service.useUtils();
  const rename = service.vorn.rename.useMutation();
  const [typed, setTyped] = useState(vorn.name);
  const [error, setError] = useState<string | null>(null);
  const empty = cleanName(typed) === "";
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (rename.isPending) return;
    const step = renameStep(vorn.name, typed);
    if (step.kind === "empty") return;
    if (step.kind === "close") {
      onDone();
      return;
    }
    setError(null);
    rename.mutateAsync({ name: step.name, ...(vorn.main ? {} : { vorn: vorn.id }) })
      .then(() => utils.vorn.vorns.invalidate())
      .then(onDone, (failure: unknown) => setError(renameError({ code: errorFacts(failure).code ?? undefined,
        message: failure instanceof Error ? failure.message : undefined })));
  };
  return (
    <form className="flex flex-col gap-[10px] w-full max-w-[360px]" onSubmit={submit}
      onKeyDown={(event) => { if (event.key === "Escape") { event.preventDefault(); onDone(); } }}>
      <label className="flex flex-col gap-[6px]">
        <span className="caption tone-text-quiet">Its name</span>
        <TextInput autoFocus value={typed} onChange={(e) => setTyped(typedName(e.target.value))} invalid={!!error} />
      </label>
      <ErrorLine text={error} />
      <div className="flex gap-[8px] justify-end">
        <Button size="sm" tone="secondary" label="Cancel" onClick={onDone} />
        <Button size="sm" type="submit" label="Save" disabled={empty} busy={rename.isPending} />
      </div>
    </form>
  );
}

function SwitchMenu({ vorns, current, make, onClose }: { vorns: VornRecord[]; current: string; make: ReturnType<typeof addEntry>;
  onClose: () => void }) {
  const { go } = useNav();
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    menu.current?.querySelector<HTMLElement>("[data-item]:not([disabled])")?.focus();
    return () => opener?.focus?.();
  }, []);
  const onKey = (event: React.KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      onClose();
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp" && event.key !== "Tab") return;
    const items = [...(menu.current?.querySelectorAll<HTMLElement>("[data-item]:not([disabled])") ?? [])];
    if (items.length === 0) return;
    event.preventDefault();
    const at = items.indexOf(document.activeElement as HTMLElement);
    const back = event.key === "ArrowUp" || (event.key === "Tab" && event.shiftKey);
    items[(at + (back ? -1 : 1) + items.length) % items.length]!.focus();
  };
  return (
    <>
      <button type="button" aria-label="Close your Vorns" tabIndex={-1} className="fixed inset-0 z-10 bg-transparent border-0 p-0 m-0"
        onClick={onClose} />
      <div ref={menu} role="menu" aria-label="Your Vorns" onKeyDown={onKey}
        className="absolute z-20 top-full mt-[8px] w-[300px] p-[8px] rounded-[20px] tone-float shadow-float">
        {vorns.map((v) => (
          <button key={v.id} type="button" role="menuitemradio" data-item aria-checked={v.id === current}
            className="control row w-full text-left px-[8px] py-[8px] rounded-[14px] bg-transparent border-0 tone-text-plain"
            onClick={() => { onClose(); go(vornRoute(v)); }}>
            <Figure size={32} colour={identifierColour(v.id)} />
            <span className="flex flex-col min-w-0 flex-1">
              <span className="text-label truncate flex items-center gap-[4px]">{v.name}{v.main ? <MainStar /> : null}</span>
              {statusLine(v) ? <span className="caption tone-text-quiet truncate">{statusLine(v)}</span> : null}
            </span>
            {v.id === current ? <Check size={16} aria-hidden="true" /> : null}
          </button>
        ))}
        {make ? (
          <>
            <div role="separator" className="my-[6px] border-t border-[rgb(var(--foreground)/0.1)]" />
            <button type="button" role="menuitem" data-item disabled={make.disabled}
              className="control row w-full text-left px-[8px] py-[8px] rounded-[14px] bg-transparent border-0 tone-text-plain"
              onClick={() => { if (!make.opens) return; onClose(); go({ name: make.opens }); }}>
              <Plus size={18} aria-hidden="true" />
              <span className="flex flex-col">
                <span className="text-label">Add a Vorn</span>
                {make.line ? <span className="caption tone-text-quiet">{make.line}</span> : null}
              </span>
            </button>
          </>
        ) : null}
      </div>
    </>
  );
}

function Members({ vorn, name }: { vorn: VornRecord; name: string }) {
  const { go } = useNav();
  const me = service.app.account.me.useQuery(undefined, { staleTime: 300_000 });
  const members = service.vorn.organisation.members.useQuery(undefined);
  const myId = me.data?.userId ?? "";
  const list = orderMembers(members.data?.members ?? [], myId);
  const mine = list.find((m) => m.userId === myId);
  const row = (m: OrganisationMember) => {
    const shown = m.name.trim() || m.email;
    return (
      <li key={m.userId} className="row py-[6px]">
        <Avatar size={32} image={null} initial={shown.slice(0, 1).toUpperCase()} colour={identifierColour(m.userId)} />
        <span className="flex flex-col min-w-0">
          <span className="text-label truncate">{m.userId === myId ? `${shown} (you)` : shown}</span>
          <span className="caption tone-text-quiet">{kRoleLines[m.role] ?? kRoleLines.member}</span>
        </span>
      </li>
    );
  };
  return (
    <Section title={`Who can use ${name}`}>
      {members.isPending ? (
        <div role="status" aria-label="Loading who can use it" className="flex flex-col gap-[8px]">
          <Placeholder className="h-[32px] w-[60%]" /><Placeholder className="h-[32px] w-[50%]" />
        </div>
      ) : members.isError && !members.data ? (
        <p role="alert" className="caption tone-text-quiet m-0">Couldn't load who can use {name}.</p>
      ) : <ul className="m-0 p-0 list-none">{list.map(row)}</ul>}
      <p className="caption tone-text-quiet m-0">
        Everyone in {vorn.organisation!.name} can use it. Someone you invite to {vorn.organisation!.name} can too.
      </p>
      {mine && (mine.role === "owner" || mine.role === "admin") ? (
        <div><Button size="sm" tone="secondary" label="Invite or remove people" onClick={() => go({ name: "organisation", view: "people" })} /></div>
      ) : null}
    </Section>
  );
}

function Personal({ vorn, name }: { vorn: VornRecord; name: string }) {
  const { go } = useNav();
  const utils = service.useUtils();
  const me = service.app.account.me.useQuery(undefined, { staleTime: 300_000 });
  const stop = service.vorn.stopVorn.useMutation();
  const [failed, setFailed] = useState(false);
  const myName = me.data?.name.trim() || me.data?.email || "You";
  const stopIt = async () => {
    const yes = await askToConfirm({ title: `Stop ${name}?`, destructive: true, yes: `Stop ${name}`,
      body: "It stops answering here, and what it's doing now stops. What it knows is deleted after 30 days." });
    if (!yes) return;
    setFailed(false);
    try {
      await stop.mutateAsync({ vorn: vorn.id });
      await utils.vorn.vorns.invalidate();
      go({ name: "chat" });
    } catch {
      setFailed(true);
    }
  };
  return (
    <>
      <Section title={`Who can use ${name}`}>
        <div className="row py-[6px]">
          <Avatar size={32} image={me.data?.image ?? null} initial={myName.slice(0, 1).toUpperCase()} colour={identifierColour(me.data?.userId ?? "")} />
          <span className="flex flex-col"><span className="text-label">{myName} (you)</span><span className="caption tone-text-quiet">Yours</span></span>
        </div>
        <p className="caption tone-text-quiet m-0">Only you can use it.</p>
      </Section>
      <section className="flex flex-col gap-[6px] items-start">
        <Button tone="danger" size="sm" label={`Stop ${name}`} busy={stop.isPending} onClick={() => { void stopIt(); }} />
        <p className="caption tone-text-quiet m-0">It stops answering. What it knows is deleted 30 days after.</p>
        {failed ? <ErrorLine text="That didn't go through. Try again." /> : null}
      </section>
    </>
  );
}

function Parts({ vorn, name }: { vorn: VornRecord; name: string }) {
  const { go } = useNav();
  // The vault is offered where the shell gives the device a vault holder.
  const vaultOffered = useShell().vault !== undefined;
  const profile = service.vorn.profile.useQuery(vorn.main ? undefined : { vorn: vorn.id }, { refetchInterval: 15_000 });
  const notes = service.vorn.notes.useQuery(undefined, { enabled: vorn.main });
  const failed = new Set(profile.data?.failed ?? []);
  const retry = () => { void profile.refetch(); };
  const data = profile.data;
  const apps = data ? appsLine(data.apps) : null;
  const computers = data?.computers ?? [];
  const devicesOpen: Route | null = vorn.main ? { name: "computer" } : vorn.organisation ? null : { name: "vorn-devices", vorn: vorn.id };
  const cues = data ? cuesLine(data.watches ?? []) : null;
  const noteCount = notes.data?.notes.length ?? data?.notes.length ?? 0;
  return (
    <>
      {vorn.main ? (
        <div className="flex flex-wrap gap-[12px]">
          {failed.has("notes") ? <FailedCard what={`Couldn't load ${name}'s knowledge.`} onRetry={retry} />
            : <Card title="Knowledge" line={data ? knowledgeLine(noteCount) : <Placeholder className="h-[12px] w-[60px]" />}
              onClick={() => go({ name: "knows" })} />}
          {failed.has("watches") ? <FailedCard what={`Couldn't load ${name}'s cues.`} onRetry={retry} />
            : <Card title="Cues" line={cues ? cues.text : <Placeholder className="h-[12px] w-[60px]" />}
              tone={cues?.failing ? "failed" : undefined} onClick={() => go({ name: "watches" })} />}
        </div>
      ) : null}
      <Section title={`What ${name} can use`}>
        <div className="flex flex-wrap gap-[12px]">
          {failed.has("apps") ? <FailedCard what={`Couldn't load ${name}'s apps.`} onRetry={retry} />
            : <Card title="Apps" line={apps ? apps.text : <Placeholder className="h-[12px] w-[80px]" />} tone={apps?.ask ? "ask" : undefined}
              onClick={() => go(vorn.main ? { name: "apps" } : { name: "vorn-apps", vorn: vorn.id })} />}
          {failed.has("computers") ? <FailedCard what={`Couldn't load ${name}'s devices.`} onRetry={retry} />
            : <Card title="Devices" line={data ? devicesLine(computers) : <Placeholder className="h-[12px] w-[80px]" />}
              onClick={devicesOpen ? () => go(devicesOpen) : undefined}>
              <span className="flex gap-[4px] tone-text-quiet" aria-hidden="true">
                {computers.length === 0 ? <Plus size={16} /> : computers.slice(0, 4).map((c) => <Laptop key={c.id} size={16} />)}
              </span>
            </Card>}
          {vorn.main && vaultOffered ? (
            // The vault's own screens say what it holds; here it opens them.
            <Card title="Vault" line="Secrets Vorn uses when you approve" onClick={() => go({ name: "vault" })}>
              <span className="flex tone-text-quiet" aria-hidden="true"><Lock size={16} /></span>
            </Card>
          ) : null}
        </div>
      </Section>
    </>
  );
}

export function VornPage({ route }: { route: Route }) {
  const vornId = route.name === "settings" ? route.vorn : undefined;
  const vorns = service.vorn.vorns.useQuery(undefined, { staleTime: 60_000 });
  const [renaming, setRenaming] = useState(false);
  const [switching, setSwitching] = useState(false);
  const vorn = vorns.data ? routeVorn(vorns.data.vorns, vornId) : undefined;
  const refetch = [() => vorns.refetch()];

  let body: ReactNode;
  if (vorns.isPending) {
    body = (
      <div role="status" aria-label="Loading its settings" className="flex flex-col items-center gap-[12px]">
        <Placeholder className="h-[72px] w-[72px] rounded-full" /><Placeholder className="h-[20px] w-[120px]" />
      </div>
    );
  } else if (!vorn) {
    body = (
      <div role="alert" className="flex flex-col items-center gap-[8px]">
        <p className="m-0 text-label tone-text-quiet">Couldn't load its settings.</p>
        <Button size="sm" tone="secondary" label="Try again" onClick={() => { void vorns.refetch(); }} />
      </div>
    );
  } else {
    const name = vorn.name;
    const status = statusLine(vorn);
    body = (
      <>
        <header className="flex flex-col items-center gap-[10px] text-center">
          <Figure size={72} colour={identifierColour(vorn.id)} />
          {renaming ? <RenameForm vorn={vorn} onDone={() => setRenaming(false)} /> : (
            <>
              <h1 className="m-0 text-title flex items-center gap-[6px]">{name}{vorn.main ? <MainStar /> : null}</h1>
              {status ? <p className="m-0 caption tone-text-quiet">{status}</p> : null}
              <div className="relative flex gap-[8px]">
                <Button size="sm" tone="secondary" label="Rename" aria-label={`Rename ${name}`} onClick={() => setRenaming(true)} />
                <Button size="sm" tone="secondary" label="Switch Vorn" aria-haspopup="menu" aria-expanded={switching}
                  onClick={() => setSwitching((s) => !s)} />
                {switching ? <SwitchMenu vorns={vorns.data!.vorns} current={vorn.id} make={addEntry(vorns.data!.make)}
                  onClose={() => setSwitching(false)} /> : null}
              </div>
            </>
          )}
        </header>
        <Parts vorn={vorn} name={name} />
        {!vorn.main && vorn.organisation ? <Members vorn={vorn} name={name} /> : null}
        {!vorn.main && !vorn.organisation ? <Personal vorn={vorn} name={name} /> : null}
      </>
    );
  }
  return (
    <PullScroller refetch={refetch}>
      <section data-screen="settings" className="mx-auto flex w-full max-w-[640px] flex-col gap-[24px] px-[24px] pt-[56px] pb-[40px]">
        {body}
      </section>
    </PullScroller>
  );
}
