// The body of an ask's card that asks to use a vault item: the item, where
// it goes, and the confirm button that seals it for this one use. Without a
// holder, or a vault not open here, it says where the person answers.
import { useEffect, useRef, useState } from "react";
import { Check, Fingerprint, ScanFace } from "lucide-react";
import { Button, ErrorLine } from "../../kit";
import { service } from "../../bridge/service";
import { DeviceScreen } from "../devices/screen";
import { devicesOf, kDevicesEveryMs } from "../devices/devices";
import { useNav } from "../router";
import { useShell } from "../shell/shell";
import { approveUse, type VaultUse } from "./approve";
import type { ItemRecord, VaultPage } from "./crypto";
import type { VaultHolder } from "./holder";
import { BrandTile, LetterTile } from "./parts";
import { dayText, faceOf, shownKind } from "./texts";
import { useVault } from "./use_vault";
import { readVaultPage } from "./page";

export interface VaultAnswer {
  kind: "do";
  sealed: string;
  item?: string;
}

export interface VaultApprovalProps {
  vault: Record<string, unknown>;
  button?: string;
  danger?: boolean;
  onAnswer?: (answer: VaultAnswer) => void;
}

const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);

/** The use an ask carries, or null when it lacks a part. */
export function readUse(vault: Record<string, unknown>): VaultUse | null {
  const use = text(vault.use), item = text(vault.item), to = text(vault.to), place = text(vault.place), id = text(vault.vault), recipient = text(vault.recipient);
  if (!use || !item || !to || !place || !id || !recipient) return null;
  const out: VaultUse = { use, item, to, place, vault: id, recipient };
  if (text(vault.recipientPq)) out.recipientPq = text(vault.recipientPq);
  if (text(vault.answers)) out.answers = text(vault.answers);
  return out;
}

/** The label of the way that answers for the person: its label, else "phone". */
function answeringLabel(vault: Record<string, unknown>, page: VaultPage | undefined): string | null {
  const answering = vault.answering;
  if (typeof answering === "object" && answering !== null && typeof (answering as { label?: unknown }).label === "string") {
    return (answering as { label: string }).label;
  }
  const id = text(vault.answers) ?? text(answering);
  if (!id) return null;
  return page?.ways.find((w) => w.id === id)?.label ?? "phone";
}

function PhoneLine({ label }: { label: string | null }) {
  return (
    <p className="m-0 text-center caption tone-text-quiet">
      {label ? `Your ${label} answers this for you.` : "To say yes, open Vorn on your phone. Your vault opens there."}
    </p>
  );
}

export function VaultApproval(props: VaultApprovalProps) {
  const holder = useShell().vault;
  if (!holder) return <PhoneLine label={answeringLabel(props.vault, undefined)} />;
  return <HeldApproval {...props} holder={holder} />;
}

function HeldApproval({ vault: asked, button = "Do it", danger = false, onAnswer, holder }: VaultApprovalProps & { holder: VaultHolder }) {
  const vault = useVault();
  const utils = service.useUtils();
  const rule = service.vorn.apps.vaultSetRule.useMutation();
  const [pick, setPick] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const use = readUse(asked);
  const answering = answeringLabel(asked, vault.page);
  if (!vault.page || vault.state !== "open" || !use) return <PhoneLine label={answering} />;
  const page = vault.page;
  const item = page.items.find((i) => i.id === (pick ?? use.item));
  const cards = !use.answers ? page.items.filter((i) => shownKind(i.kind) === "card") : [];

  const approve = async (stopAsking: boolean) => {
    if (busy) return;
    setBusy(true);
    setFailed(null);
    try {
      const fresh = readVaultPage(await utils.vorn.apps.vault.fetch(undefined, { staleTime: 0 }));
      // The rule goes after the answer's content is made; its failure makes the keeper forget the item.
      const setRule = async (asked: { item: string; rule: "dont-ask"; by: string }) => {
        await rule.mutateAsync(asked);
        void utils.vorn.apps.vault.invalidate();
      };
      const got = await approveUse({ holder, page: fresh, use, pick, stopAsking, setRule });
      if ("problem" in got) setFailed(got.problem);
      else if ("content" in got) onAnswer?.({ kind: "do", ...got.content });
    } catch {
      setFailed("Couldn't open your vault. Try again.");
    } finally {
      setBusy(false);
    }
  };
  const canStop = Boolean(holder.keeper) && item !== undefined && item.rule !== "dont-ask";
  return (
    <div className="flex flex-col gap-[10px]">
      {item ? <ItemShown item={item} use={use} canChange={cards.length > 1} onChange={() => setPicking(true)} /> : null}
      <ErrorLine text={failed} />
      {answering ? <p className="m-0 caption tone-text-quiet text-center">Your {answering} answers this for you</p> : null}
      <Button size="lg" tone={danger ? "danger" : "primary"} label={button} title={`Confirm ${holder.approve}`} busy={busy}
        icon={holder.here === "Mac" ? <Fingerprint size={18} aria-hidden="true" /> : <ScanFace size={18} aria-hidden="true" />}
        onClick={() => void approve(false)} />
      {canStop ? <Button tone="inset" label={`${button} and stop asking`} disabled={busy} onClick={() => void approve(true)} /> : null}
      {picking ? <CardPicker cards={cards} picked={pick ?? use.item} site={siteOf(use.place)} onClose={() => setPicking(false)}
        onPick={(id) => { setPick(id === use.item ? null : id); setPicking(false); }} /> : null}
    </div>
  );
}

const siteOf = (place: string) => (place.startsWith("web:") ? (() => { try { return new URL(place.slice(4)).host; } catch { return place.slice(4); } })() : "");

/** The rows; "Page" opens the computer's screen when the use goes to one. */
function Rows({ rows, computer }: { rows: [string, string][]; computer: string | null }) {
  const { go } = useNav();
  return (
    <dl className="m-0 flex flex-col gap-[4px]">
      {rows.map(([k, v]) => (
        <div key={k} className="flex justify-between gap-[12px] caption"><dt className="tone-text-quiet">{k}</dt>
          <dd className="m-0 truncate">{k === "Page" && computer
            ? <button type="button" className="control border-0 bg-transparent p-0 caption underline" onClick={() => go({ name: "computer", id: computer })}>{v}</button>
            : v}</dd></div>
      ))}
    </dl>
  );
}

/** The computer's live screen in place of a card's rows, when the computer is known. */
function ComputerRows({ id, rows }: { id: string; rows: [string, string][] }) {
  const state = service.vorn.devices.state.useQuery(undefined, { refetchInterval: kDevicesEveryMs });
  const device = devicesOf(state.data).find((d) => d.id === id);
  if (!device) return <Rows rows={rows} computer={id} />;
  return <DeviceScreen id={id} device={device} devices={{ loading: state.isLoading, failed: state.isError && !state.data, retry: () => { void state.refetch(); } }} />;
}

function ItemShown({ item, use, canChange, onChange }: { item: ItemRecord; use: VaultUse; canChange: boolean; onChange: () => void }) {
  const face = faceOf(item);
  const site = siteOf(use.place);
  const computer = use.to.startsWith("computer:") ? use.to.slice("computer:".length) || null : null;
  const goesTo = use.to.startsWith("computer:") ? "Vorn's computer" : "Your device";
  if (shownKind(item.kind) === "card") {
    const label = `${item.name}, ending ${face.last4 ?? ""}${canChange ? ". Change card" : ""}`;
    return (
      <div className="flex flex-col gap-[8px]">
        <button type="button" aria-label={label} disabled={!canChange} className="control panel pad-14 border-0 row text-left" onClick={onChange}>
          <BrandTile brand={face.brand} />
          <span className="flex min-w-0 flex-1 flex-col"><span className="text-label truncate">{item.name}</span>
            <span className="text-meta tone-text-quiet">•••• {face.last4}</span></span>
        </button>
        {(() => {
          const rows: [string, string][] = [...(site ? [["At", site] as [string, string]] : []), ["Goes to", goesTo], ["Page", site || "View the payment page"]];
          return computer ? <ComputerRows id={computer} rows={rows} /> : <Rows rows={rows} computer={null} />;
        })()}
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-[8px]">
      <span className="caption tone-text-quiet">From your vault</span>
      <div className="row"><LetterTile name={item.name} />
        <span className="flex min-w-0 flex-1 flex-col"><span className="text-label truncate">{item.name}</span>
          {face.username ? <span className="text-meta tone-text-quiet truncate">{face.username}</span> : null}</span></div>
      <Rows computer={computer} rows={[["Goes to", goesTo], ["Page", site || use.place], ...(typeof item.usedAt === "string" ? [["Last used", dayText(item.usedAt)] as [string, string]] : [])]} />
    </div>
  );
}

/** The modal "Pay with": one radio per card, by keyboard too. */
export function CardPicker({ cards, picked, site, onPick, onClose }: { cards: ItemRecord[]; picked: string; site: string;
  onPick: (id: string) => void; onClose: () => void }) {
  const [focus, setFocus] = useState(Math.max(0, cards.findIndex((c) => c.id === picked)));
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  useEffect(() => { refs.current[focus]?.focus(); }, [focus]);
  useEffect(() => {
    const key = (e: KeyboardEvent) => { if (e.key === "Escape") { e.preventDefault(); onClose(); } };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [onClose]);
  const move = (by: number) => setFocus((f) => (f + by + cards.length) % cards.length);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center">
      <div data-testid="picker-backdrop" className="absolute inset-0 bg-black/50" onClick={onClose} />
      <div role="dialog" aria-modal="true" aria-labelledby="pay-with-title"
        className="relative w-[calc(100%-48px)] max-w-[400px] rounded-[24px] p-[20px] flex flex-col gap-[10px] tone-float shadow-float">
        <h2 id="pay-with-title" className="m-0 text-title">Pay with</h2>
        <p className="m-0 caption tone-text-quiet">{site ? `Vorn pays ${site} with the card you pick.` : "Vorn pays with the card you pick."}</p>
        <div role="radiogroup" aria-labelledby="pay-with-title" className="flex flex-col gap-[6px]"
          onKeyDown={(e) => {
            if (e.key === "ArrowDown" || e.key === "ArrowRight") { e.preventDefault(); move(1); }
            else if (e.key === "ArrowUp" || e.key === "ArrowLeft") { e.preventDefault(); move(-1); }
          }}>
          {cards.map((c, i) => {
            const face = faceOf(c);
            const on = c.id === picked;
            return (
              <button key={c.id} ref={(el) => { refs.current[i] = el; }} type="button" role="radio" aria-checked={on} tabIndex={i === focus ? 0 : -1}
                className="control panel pad-12 border-0 row text-left" onClick={() => onPick(c.id)}
                onKeyDown={(e) => { if (e.key === " " || e.key === "Enter") { e.preventDefault(); onPick(c.id); } }}>
                <BrandTile brand={face.brand} />
                <span className="flex min-w-0 flex-1 flex-col"><span className="text-label truncate">{c.name}</span>
                  <span className="text-meta tone-text-quiet">•••• {face.last4}</span></span>
                {on ? <Check size={16} aria-hidden="true" /> : null}
              </button>
            );
          })}
        </div>
      </div>
    </div>
  );
}
