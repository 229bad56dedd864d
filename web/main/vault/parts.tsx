// Small pieces the vault's screens share: item rows, tiles and the
// screens that only say something.
import type { ReactNode } from "react";
import { ChevronRight, CreditCard, Lock } from "lucide-react";
import { VaultPageFrame } from "../../kit";
import type { ItemRecord } from "./crypto";
import type { VaultHolder } from "./holder";
import { faceOf, shownKind } from "./texts";

const kBrands: Record<string, { fill: string; mark: ReactNode }> = {
  Visa: { fill: "#1a1f71", mark: <span className="italic font-semibold text-[11px] text-white">VISA</span> },
  Mastercard: { fill: "#2a2a2c", mark: <svg width="22" height="14" viewBox="0 0 22 14" aria-hidden="true"><circle cx="7" cy="7" r="7" fill="#eb001b" /><circle cx="15" cy="7" r="7" fill="#f79e1b" opacity="0.9" /></svg> },
  "American Express": { fill: "#2e77bb", mark: <span className="font-semibold text-[10px] text-white">AMEX</span> },
};

export function BrandTile({ brand }: { brand?: string }) {
  const known = brand ? kBrands[brand] : undefined;
  return (
    <span aria-hidden="true" className="tile lg" style={{ background: known?.fill ?? "#2c2c2c", color: "#ffffff" }}>
      {known?.mark ?? <CreditCard size={18} />}
    </span>
  );
}

export function LetterTile({ name }: { name: string }) {
  return <span aria-hidden="true" className="tile lg font-medium">{[...name.trim()][0]?.toUpperCase() ?? "?"}</span>;
}

export function ItemTile({ item }: { item: ItemRecord }) {
  return shownKind(item.kind) === "card" ? <BrandTile brand={faceOf(item).brand} /> : <LetterTile name={item.name} />;
}

/** The line under an item's name in a list. */
export function itemLine(item: ItemRecord): string | null {
  const face = faceOf(item);
  if (shownKind(item.kind) === "card") return face.last4 ? `•••• ${face.last4}` : null;
  return face.username ?? face.site ?? null;
}

export function ItemRow({ item, detail, onOpen }: { item: ItemRecord; detail?: string; onOpen: () => void }) {
  const line = itemLine(item);
  return (
    <button type="button" className="control settings-row row px-[16px] py-[10px] w-full text-left border-0 bg-transparent" onClick={onOpen}>
      <ItemTile item={item} />
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="text-label truncate">{item.name}</span>
        {line ? <span className="text-meta tone-text-quiet truncate">{line}</span> : null}
      </span>
      {detail ? <span className="text-meta tone-text-quiet">{detail}</span> : null}
      <ChevronRight size={16} aria-hidden="true" className="tone-text-quiet" />
    </button>
  );
}

export function CantHold({ holder, back }: { holder: VaultHolder; back?: () => void }) {
  return (
    <VaultPageFrame hero back={back} title={`This ${holder.here} can't hold your vault`}
      line={holder.here === "Mac" ? "It can't keep your vault's key behind Touch ID. Use Vorn on your phone to approve."
        : "Its passkeys can't keep your vault's key. Use Vorn on your phone to approve, or try another browser."} />
  );
}

export function NoHolder({ back }: { back: () => void }) {
  return <VaultPageFrame hero icon={<Lock size={32} strokeWidth={1.75} aria-hidden="true" />} back={back} title="Vault"
    line="To say yes, open Vorn on your phone. Your vault opens there." />;
}
