// An item's own page: the card picture or the item's fields, the
// verification code shown on demand, the last use, the use rule and
// removing it; "Edit" opens the edit screen in its place.
import { useEffect, useRef, useState } from "react";
import { Check, Clock, Eye, Lock, Pencil } from "lucide-react";
import { service } from "../../../bridge/service";
import { Button, ErrorLine, LoadFailedRow, Placeholder, Section, Spinner, VaultPageFrame } from "../../../kit";
import { askToConfirm } from "../../confirm";
import { useNav } from "../../router";
import { wipe, type ItemRecord } from "../crypto";
import { readSeed, type Seed } from "../totp";
import { didntOpen, didntOpenVault, placeOf, serviceText, type VaultAccess } from "./access";
import { lastUsedLine, lastUsedRow, savedLine } from "./dates";
import { EditItem } from "./edit";
import { fieldLabel, kBrandLooks, kindOf, shownFields, type Brand } from "./kinds";
import { openValues } from "./operations";
import { askEveryTime, stopAsking as stopAskingSteps } from "./rule";
import { BrandMark, ItemTile, LiveCode } from "./parts";

/** An item as the page reads it. */
export interface PageItem extends ItemRecord {
  places?: { kind: string; site?: string }[];
  fields?: string[];
  face?: Record<string, string>;
  rule?: "ask" | "dont-ask";
  ruleBy?: string | null;
  createdAt?: string;
  usedAt?: string | null;
}

const brandOfFace = (face: Record<string, string> | undefined): Brand | null => {
  const brand = face?.brand;
  return brand === "Visa" || brand === "Mastercard" || brand === "American Express" ? brand : null;
};

export function CardPicture({ item }: { item: PageItem }) {
  const face = item.face ?? {};
  const brand = brandOfFace(face);
  const label = ["Your card: " + (brand ?? "card"), face.last4 ? `ending ${face.last4}` : "", face.name ?? "",
    face.expiry ? `expires ${face.expiry}` : ""].filter((p) => p !== "").join(", ");
  return (
    <div role="img" aria-label={label} className="relative w-full max-w-[350px] text-white"
      style={{ aspectRatio: "350 / 221", borderRadius: 16, background: kBrandLooks[brand ?? "other"].fill }}>
      <span className="absolute right-[18px] top-[16px] text-[20px]"><BrandMark brand={brand} /></span>
      <span className="absolute bottom-[18px] left-[20px] right-[20px] flex justify-between text-label" style={{ fontVariantNumeric: "tabular-nums" }}>
        <span>{face.last4 ? `•••• ${face.last4}` : ""}</span>
        <span>{face.expiry ?? ""}</span>
      </span>
    </div>
  );
}

/** "Show code": opens the item's code on this device and shows it live until the screen goes. */
function CodeSection({ vault, item }: { vault: VaultAccess; item: PageItem }) {
  const place = placeOf(vault.holder);
  const [seed, setSeed] = useState<Seed | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const held = useRef<Seed | null>(null);
  useEffect(() => () => { if (held.current) wipe(held.current.secret); }, []);
  const show = async () => {
    if (busy || !vault.page) return;
    setBusy(true);
    setError(null);
    try {
      const opened = await vault.open(vault.page);
      if ("problem" in opened) {
        if (opened.problem !== "cancelled") setError(didntOpenVault(place));
        return;
      }
      const values = await openValues(vault.page.vault, opened.vaultKey, item).finally(() => wipe(opened.vaultKey));
      const read = values?.totp ? readSeed(values.totp) : null;
      if (!read || "problem" in read) {
        setError(didntOpen(place));
        return;
      }
      held.current = read.seed;
      setSeed(read.seed);
    } catch {
      setError(didntOpen(place));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Section title="Verification code">
      {seed ? <LiveCode seed={seed} /> : (
        <button type="button" className="control row w-full text-left px-[12px] py-[10px] rounded-[14px] border-0 bg-transparent tone-text-plain"
          onClick={() => void show()} disabled={busy} aria-busy={busy || undefined}>
          <span aria-hidden="true" className="tile lg tone-text-quiet">{busy ? <Spinner /> : <Eye size={18} />}</span>
          <span className="flex-1 flex flex-col">
            <span className="text-label">Show code</span>
            <span className="caption tone-text-quiet">{`Opens ${place} ${vault.holder.approve}`}</span>
          </span>
        </button>
      )}
      <ErrorLine text={error} />
      <p className="m-0 caption tone-text-quiet">Vorn's computer works out the code when it signs in, so Vorn never sees it.</p>
    </Section>
  );
}

/** The use rule: ask every time, or let a device answer. */
function RuleSection({ vault, item }: { vault: VaultAccess; item: PageItem }) {
  const setRule = service.vorn.apps.vaultSetRule.useMutation();
  const utils = service.useUtils();
  const [running, setRunning] = useState<"ask" | "dont-ask" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const card = kindOf(item.kind) === "card";
  const { holder } = vault;
  const dontAsk = item.rule === "dont-ask" && !!item.ruleBy;
  const answering = dontAsk ? vault.page?.ways.find((w) => w.id === item.ruleBy) : undefined;
  const canAnswer = !!holder.keeper && vault.mine !== null;
  const noun = card ? "card" : "item";
  const dontAskLine = dontAsk && item.ruleBy !== vault.mine
    ? `Your ${answering?.label ?? "device"} answers for you, with its own copy of this ${noun}`
    : canAnswer ? `${card ? "Vorn pays with it" : "Vorn uses it"} without asking you. This ${holder.here} keeps its own copy of this ${noun} to answer for you`
      : "Choose this on your phone, which answers for you";

  const run = async (rule: "ask" | "dont-ask", steps: () => Promise<void>) => {
    if (running) return;
    setRunning(rule);
    setError(null);
    try {
      await steps();
      vault.changed();
    } catch (failure) {
      setError(typeof failure === "string" ? failure : serviceText(failure, "Couldn't change that. Try again."));
    } finally {
      setRunning(null);
    }
  };
  const ask = () => run("ask", async () => {
    if (vault.page) await askEveryTime(holder, vault.page.vault, item.id, (rule) => setRule.mutateAsync(rule));
  });
  const stopAsking = () => run("dont-ask", async () => {
    const outcome = await stopAskingSteps({ holder, mine: vault.mine, item: item.id, open: vault.open,
      readPage: () => utils.vorn.apps.vault.fetch(undefined, { staleTime: 0 }), setRule: (rule) => setRule.mutateAsync(rule) });
    if (typeof outcome === "object") throw outcome.problem;
  });
  const Row = ({ title, line, chosen, onPress, enabled, rule }: { title: string; line: string; chosen: boolean; onPress: () => void;
    enabled: boolean; rule: "ask" | "dont-ask" }) => (
    <button type="button" role="radio" aria-checked={chosen} disabled={!enabled || running !== null}
      className="control row w-full text-left px-[12px] py-[10px] rounded-[14px] border-0 bg-transparent tone-text-plain" onClick={onPress}>
      <span className="flex-1 flex flex-col">
        <span className="text-label">{title}</span>
        <span className="caption tone-text-quiet">{line}</span>
      </span>
      {running === rule ? <Spinner size={16} /> : chosen ? <Check size={16} aria-hidden="true" /> : null}
    </button>
  );
  return (
    <Section title={card ? "Before Vorn pays" : "Before Vorn uses it"}>
      <div role="radiogroup" aria-label={card ? "Before Vorn pays" : "Before Vorn uses it"} className="flex flex-col">
        <Row title="Ask every time" rule="ask" line={`${card ? "You approve each payment" : "You approve each use"} ${holder.approve}`}
          chosen={!dontAsk && item.rule !== "dont-ask"} enabled={item.rule === "dont-ask"} onPress={() => void ask()} />
        <Row title="Don't ask again" rule="dont-ask" line={dontAskLine} chosen={dontAsk} enabled={!dontAsk && canAnswer}
          onPress={() => void stopAsking()} />
      </div>
      <ErrorLine text={error} />
    </Section>
  );
}

export function ItemPage({ vault, id }: { vault: VaultAccess; id: string }) {
  const { go } = useNav();
  const remove = service.vorn.apps.vaultRemoveItem.useMutation();
  const [editing, setEditing] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const item = vault.page?.items.find((i) => i.id === id) as PageItem | undefined;
  const back = () => go({ name: "vault" });
  if (!item) {
    return (
      <div data-screen="vault-item" className="h-full">
        <VaultPageFrame title="Vault" back={back}>
          {vault.failed ? <LoadFailedRow what="this item" onRetry={vault.changed} />
            : vault.page ? <p className="m-0 text-label tone-text-quiet">It isn't in your vault any more.</p>
              : <Placeholder className="h-[120px]" />}
        </VaultPageFrame>
      </div>
    );
  }
  if (editing) return <EditItem vault={vault} item={item} close={() => setEditing(false)} />;
  const card = kindOf(item.kind) === "card";
  const now = new Date();
  const face = item.face ?? {};
  const removeIt = async () => {
    if (removing) return;
    const yes = await askToConfirm({ title: `Remove ${item.name}?`, body: "Vorn can't use it any more. Your accounts elsewhere aren't affected.",
      yes: "Remove", destructive: true });
    if (!yes) return;
    setRemoving(true);
    setError(null);
    try {
      await remove.mutateAsync({ item: item.id });
      vault.changed();
      go({ name: "vault" });
    } catch (failure) {
      setError(serviceText(failure, "Couldn't remove it. Try again."));
    } finally {
      setRemoving(false);
    }
  };
  const edit = (
    <button type="button" aria-label={`Edit ${item.name}`} title={`Edit ${item.name}`} className="control icon-button float" onClick={() => setEditing(true)}>
      <Pencil size={18} aria-hidden="true" />
    </button>
  );
  const foot = (
    <>
      <ErrorLine text={error} />
      <Button tone="remove" label={card ? "Remove card" : "Remove from vault"} busy={removing} onClick={() => void removeIt()} />
    </>
  );
  if (card) {
    return (
      <div data-screen="vault-item" className="h-full">
        <VaultPageFrame title={item.name} line={`${face.name ? `${face.name}. ` : ""}${lastUsedLine(item.usedAt, now)}`} back={back} right={edit} foot={foot}>
          <CardPicture item={item} />
          <RuleSection vault={vault} item={item} />
          <p className="m-0 caption tone-text-quiet">The number and security code stay encrypted. They open only on the computer Vorn pays on, after you say yes.</p>
        </VaultPageFrame>
      </div>
    );
  }
  const fields = shownFields(item);
  return (
    <div data-screen="vault-item" className="h-full">
      <VaultPageFrame title={item.name} line={savedLine(item.createdAt)} back={back} right={edit} foot={foot}>
        <div className="flex items-center gap-[12px]">
          <ItemTile kind={item.kind} name={item.name} large />
          {face.username ? <span className="chip tone-quiet" aria-label={`Username, ${face.username}`}>{face.username}</span> : null}
        </div>
        <Section title={<span className="inline-flex items-center gap-[6px]"><Lock size={14} aria-hidden="true" />Vorn never sees these</span>}>
          <ul className="m-0 p-0 list-none flex flex-col">
            {fields.map((f) => (
              <li key={f} className="row px-[12px] py-[8px]">
                <span className="flex-1 text-label">{fieldLabel(f)}</span>
                <span className="caption tone-text-quiet">Saved</span>
              </li>
            ))}
          </ul>
          <p className="m-0 caption tone-text-quiet">They open only on Vorn's computer, after you say yes.</p>
        </Section>
        {fields.includes("totp") ? <CodeSection vault={vault} item={item} /> : null}
        <Section title={<span className="inline-flex items-center gap-[6px]"><Clock size={14} aria-hidden="true" />Last used</span>}>
          <p className="m-0 text-label">{lastUsedRow(item.usedAt, now)}</p>
        </Section>
        <RuleSection vault={vault} item={item} />
      </VaultPageFrame>
    </div>
  );
}
