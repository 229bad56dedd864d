// The vault's screens in the main window: the home by the vault's state,
// its contents, lists by kind and search, opening here, the can't-hold
// screen and the reset. They need the shell's vault holder: without one,
// every view of the route (a pushed route or the vault-exchange event can
// still open one) shows the no-holder page.
import { useEffect, useMemo, useState } from "react";
import { KeyRound, Lock, Plus, Search, Settings, ShieldCheck, FileText, ArrowLeftRight } from "lucide-react";
import { Button, ErrorLine, IconButton, LoadFailedRow, PlaceholderLines, Section, SettingsGroup, SettingsRow, TextInput, VaultPageFrame } from "../../kit";
import { service } from "../../bridge/service";
import { askToConfirm } from "../confirm";
import { useNav, type Route } from "../router";
import { useShell } from "../shell/shell";
import { isDeviceWay, type ItemRecord } from "./crypto";
import { AddingScreen } from "./adding_screen";
import { placePhrase, type VaultHolder } from "./holder";
import { CantHold, ItemRow, NoHolder } from "./parts";
import { RecoverScreen } from "./recovery";
import { VaultSettings } from "./settings";
import { byName, dayText, failureText, kKindOrder, kKindTitles, matches, recentlyUsed, shownKind, type ShownKind } from "./texts";
import { useVault, type VaultHook } from "./use_vault";

type VaultRoute = Extract<Route, { name: "vault" }>;

export function VaultScreen({ route }: { route: Route }) {
  const { go } = useNav();
  const holder = useShell().vault;
  const r = route as VaultRoute;
  return (
    <div data-screen="vault" className="h-full">
      {!holder ? <NoHolder back={() => go({ name: "you" })} />
        : r.view === "list" ? <KindList kind={(r.kind ?? "sign-in") as ShownKind} />
        : r.view === "recover" ? <RecoverScreen />
        : r.view === "settings" ? <VaultSettings />
        : <VaultHome />}
    </div>
  );
}

function useCan(holder: VaultHolder): boolean | null | undefined {
  const [can, setCan] = useState<boolean | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    holder.can().then((c) => { if (live) setCan(c); }, () => { if (live) setCan(null); });
    return () => { live = false; };
  }, [holder]);
  return can;
}

function Loading({ vault, back }: { vault: VaultHook; back: () => void }) {
  return (
    <VaultPageFrame title="Vault" back={back}>
      {vault.failed ? <LoadFailedRow what="your vault" onRetry={() => void vault.refetch()} /> : <PlaceholderLines lines={3} />}
    </VaultPageFrame>
  );
}

function VaultHome() {
  const { go } = useNav();
  const vault = useVault();
  const can = useCan(vault.holder);
  const [adding, setAdding] = useState(false);
  const back = () => go({ name: "you" });
  if (adding) return <AddingScreen vault={vault} onLeave={() => setAdding(false)} />;
  if (vault.failed || !vault.page || !vault.state) return <Loading vault={vault} back={back} />;
  const here = vault.holder.here;
  if (vault.state === "none") {
    return (
      <VaultPageFrame hero back={back} title="Set up your vault" line="Save sign-ins and cards for Vorn to use when you approve.">
        <p className="m-0 text-label">Set it up in Vorn on your phone. Then you can add this {here}.</p>
      </VaultPageFrame>
    );
  }
  if (vault.state === "open") return <Contents vault={vault} />;
  if (can === false) return <CantHold holder={vault.holder} back={back} />;
  return <Opening vault={vault} onAdd={() => setAdding(true)} />;
}

function useReset(vault: VaultHook) {
  const reset = service.vorn.apps.vaultReset.useMutation();
  const [failed, setFailed] = useState<string | null>(null);
  const run = async (): Promise<boolean> => {
    if (reset.isPending) return false;
    const yes = await askToConfirm({ title: "Reset your vault?", body: "This deletes everything saved in your vault. Your accounts aren't affected.", yes: "Reset vault", destructive: true });
    if (!yes || !vault.page) return false;
    setFailed(null);
    const page = vault.page;
    try {
      await reset.mutateAsync(undefined);
      vault.holder.forgetWay(page.vault, vault.mine);
      return true;
    } catch (error) {
      setFailed(failureText(error, "Couldn't reset your vault. Try again."));
      return false;
    } finally {
      vault.changed();
    }
  };
  return { run, busy: reset.isPending, failed };
}

function Opening({ vault, onAdd }: { vault: VaultHook; onAdd: () => void }) {
  const { go } = useNav();
  const page = vault.page!;
  const place = placePhrase(vault.holder);
  const devices = page.ways.filter(isDeviceWay);
  const recovery = page.ways.some((w) => w.kind === "recovery");
  const reset = useReset(vault);
  return (
    <VaultPageFrame hero back={() => go({ name: "you" })} title={devices.length ? `Open your vault ${place}` : "Can't open your vault"}
      line={devices.length
        ? `Your vault opens on ${devices.map((d) => d.label).join(", ")}. To open it here too, add this ${vault.holder.here} with your phone, or use your recovery key.`
        : "None of your devices can open it, and Vorn can't open it for you. This happens when Vorn has been removed from all your devices."}
      foot={<>
        {devices.length ? <Button size="lg" label={`Add this ${vault.holder.here}`} onClick={onAdd} /> : null}
        {recovery ? <Button size="lg" tone={devices.length ? "secondary" : "primary"} label="Use recovery key" onClick={() => go({ name: "vault", view: "recover" })} /> : null}
        <Button size="lg" tone="remove" label="Reset vault" busy={reset.busy} onClick={() => void reset.run()} />
        <ErrorLine text={reset.failed} />
        <p className="m-0 caption tone-text-quiet text-center">Resetting asks you to confirm first. It deletes everything saved in your vault. Your accounts aren't affected.</p>
      </>} />
  );
}

function SearchField({ value, onChange, label }: { value: string; onChange: (v: string) => void; label: string }) {
  return (
    <label className="flex items-center gap-[8px]">
      <Search size={16} aria-hidden="true" className="tone-text-quiet" />
      <TextInput aria-label={label} placeholder="Search" type="search" value={value} onChange={(e) => onChange(e.target.value)} className="flex-1" />
    </label>
  );
}

function Contents({ vault }: { vault: VaultHook }) {
  const { go } = useNav();
  const page = vault.page!;
  const [query, setQuery] = useState("");
  const place = placePhrase(vault.holder);
  const settings = (
    <IconButton label="Vault settings" tone="float" onClick={() => go({ name: "vault", view: "settings" })}>
      <Settings size={18} aria-hidden="true" />
    </IconButton>
  );
  const found = useMemo(() => query.trim() === "" ? [] : page.items.filter((i) => matches(i, query)).sort(byName), [page.items, query]);
  const open = (item: ItemRecord) => go({ name: "vault-item", id: item.id });
  if (page.items.length === 0) {
    return (
      <VaultPageFrame hero title="Vault" line="Nothing saved yet. Add a sign-in or a card, and Vorn asks before it uses it." right={settings} back={() => go({ name: "you" })}>
        <SettingsGroup title="Add your first">
          <SettingsRow icon={<KeyRound size={18} />} title="Sign-in" hint="A username and password">
            <Button size="sm" tone="secondary" label="Add" aria-label="Add a sign-in" onClick={() => go({ name: "vault", view: "add", kind: "sign-in" })} />
          </SettingsRow>
          <SettingsRow icon={<Lock size={18} />} title="Card" hint="To pay with, asked for each time">
            <Button size="sm" tone="secondary" label="Add" aria-label="Add a card" onClick={() => go({ name: "vault", view: "add", kind: "card" })} />
          </SettingsRow>
        </SettingsGroup>
        <SettingsGroup title="Bring them in">
          <SettingsRow icon={<FileText size={18} />} title="Import a file" hint="The CSV another password app exports">
            <Button size="sm" tone="secondary" label="Import" aria-label="Import a file" onClick={() => go({ name: "vault", view: "import" })} />
          </SettingsRow>
          <SettingsRow icon={<ArrowLeftRight size={18} />} title="From another app" hint="Passwords, Google, 1Password. No file, codes and passkeys too">
            <Button size="sm" tone="secondary" label="Open" aria-label="From another app" onClick={() => go({ name: "vault", view: "from-app" })} />
          </SettingsRow>
        </SettingsGroup>
        <SettingsGroup title="How it's kept">
          <SettingsRow icon={<Lock size={18} />} title={`Encrypted ${place}`} hint="Only your devices hold the key" />
          <SettingsRow icon={<ShieldCheck size={18} />} title="Vorn asks first" hint={`You approve each use ${vault.holder.approve}`} />
        </SettingsGroup>
      </VaultPageFrame>
    );
  }
  const full = page.items.length >= page.max.items;
  const counts = new Map<ShownKind, number>(kKindOrder.map((k) => [k, page.items.filter((i) => shownKind(i.kind) === k).length]));
  return (
    <VaultPageFrame title="Vault" back={() => go({ name: "you" })} right={settings}
      foot={<>
        <Button size="lg" label="Add to vault" icon={<Plus size={18} aria-hidden="true" />} disabled={full} onClick={() => go({ name: "vault", view: "add" })} />
        {full ? <p className="m-0 caption tone-text-quiet text-center">Your vault holds at most {page.max.items} things. Remove one to add another.</p> : null}
      </>}>
      <SearchField label="Search your vault" value={query} onChange={setQuery} />
      {query.trim() === "" ? <>
        <div className="grid grid-cols-2 gap-[10px]">
          {kKindOrder.filter((k) => k === "sign-in" || k === "card" || (counts.get(k) ?? 0) > 0).map((k) => (
            <button key={k} type="button" className="control panel pad-16 border-0 text-left flex flex-col"
              onClick={() => go({ name: "vault", view: "list", kind: k })}>
              <span className="text-label font-medium">{kKindTitles[k]}</span>
              <span className="text-meta tone-text-quiet">{counts.get(k)}</span>
            </button>
          ))}
        </div>
        {recentlyUsed(page.items).length ? (
          <Section title="Recently used">
            <div className="settings-card panel">
              {recentlyUsed(page.items).map((i) => <ItemRow key={i.id} item={i} detail={dayText(i.usedAt as string)} onOpen={() => open(i)} />)}
            </div>
          </Section>
        ) : null}
      </> : found.length ? (
        <div className="settings-card panel">{found.map((i) => <ItemRow key={i.id} item={i} onOpen={() => open(i)} />)}</div>
      ) : <p className="m-0 text-label tone-text-quiet">Nothing in your vault matches that.</p>}
    </VaultPageFrame>
  );
}

function KindList({ kind }: { kind: ShownKind }) {
  const { go } = useNav();
  const vault = useVault();
  const [query, setQuery] = useState("");
  const title = kKindTitles[kind] ?? "Other";
  const back = () => go({ name: "vault" });
  if (vault.failed || !vault.page) {
    return (
      <VaultPageFrame title={title} back={back}>
        {vault.failed ? <LoadFailedRow what="your vault" onRetry={() => void vault.refetch()} /> : <PlaceholderLines lines={3} />}
      </VaultPageFrame>
    );
  }
  const ofKind = vault.page.items.filter((i) => shownKind(i.kind) === kind);
  const shown = ofKind.filter((i) => matches(i, query)).sort(byName);
  return (
    <VaultPageFrame title={title} back={back}>
      {ofKind.length ? <SearchField label={`Search ${title.toLowerCase()}`} value={query} onChange={setQuery} /> : null}
      {shown.length ? <div className="settings-card panel">{shown.map((i) => <ItemRow key={i.id} item={i} onOpen={() => go({ name: "vault-item", id: i.id })} />)}</div>
        : <p className="m-0 text-label tone-text-quiet">{ofKind.length ? "Nothing here matches that." : `No ${title.toLowerCase()} saved yet.`}</p>}
    </VaultPageFrame>
  );
}

export { useReset };
