// Pieces the item screens share: the item's tile, the brand tile, a hidden
// field with its eye button, the encrypted line and the live code.
import { useEffect, useState, type ReactNode } from "react";
import { CreditCard, Eye, EyeOff, Globe, KeyRound, Lock } from "lucide-react";
import { IconButton, TextInput, type TextInputProps } from "../../../kit";
import { codeAt, splitCode, type Seed } from "../totp";
import { kBrandLooks, kindOf, type Brand } from "./kinds";

/** The first letter or digit of the trimmed name, upper-cased, or null. */
export function tileLetter(name: string): string | null {
  const found = /[\p{L}\p{N}]/u.exec(name.trim());
  return found ? found[0].toUpperCase() : null;
}

export function ItemTile({ kind, name, large = false }: { kind: string; name: string; large?: boolean }) {
  const k = kindOf(kind);
  const size = large ? 28 : 18;
  const letter = tileLetter(name);
  return (
    <span aria-hidden="true" className={`tile ${large ? "hero" : "lg"} tone-text-quiet`}>
      {k === "card" ? <CreditCard size={size} /> : k === "passkey" || k === "secret" ? <KeyRound size={size} />
        : letter ? <span className="font-semibold">{letter}</span> : <Globe size={size} />}
    </span>
  );
}

/** A small tile in the card brand's colours. */
export function BrandTile({ brand, size = 32 }: { brand: Brand | null; size?: number }) {
  const look = kBrandLooks[brand ?? "other"];
  return (
    <span aria-hidden="true" className="tile" style={{ background: look.fill, color: "#ffffff", width: size * 1.5, height: size, borderRadius: 6 }}>
      <BrandMark brand={brand} />
    </span>
  );
}

export function BrandMark({ brand }: { brand: Brand | null }) {
  if (brand === "Visa") return <span style={{ fontStyle: "italic", fontWeight: 800, letterSpacing: 0.5 }}>VISA</span>;
  if (brand === "American Express") return <span style={{ fontWeight: 800, fontSize: "0.8em" }}>AMEX</span>;
  if (brand === "Mastercard") {
    return (
      <svg width="30" height="18" viewBox="0 0 30 18" aria-hidden="true">
        <circle cx="10" cy="9" r="8" fill="#eb001b" />
        <circle cx="20" cy="9" r="8" fill="#f79e1b" opacity="0.9" />
      </svg>
    );
  }
  return <CreditCard size={18} aria-hidden="true" />;
}

/** A hidden field with its eye button ("Show {what}" / "Hide {what}"). */
export function SecretInput({ what, shown, onShown, ...input }: TextInputProps & { what: string; shown: boolean; onShown: (on: boolean) => void }) {
  return (
    <span className="flex items-center gap-[6px]">
      <TextInput {...input} type={shown ? "text" : "password"} className="flex-1" />
      <IconButton label={`${shown ? "Hide" : "Show"} ${what}`} tone="control" onClick={() => onShown(!shown)}>
        {shown ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
      </IconButton>
    </span>
  );
}

export function EncryptedLine({ children }: { children: ReactNode }) {
  return (
    <span className="caption tone-text-quiet inline-flex items-center gap-[4px]">
      <Lock size={12} aria-hidden="true" />
      {children}
    </span>
  );
}

const systemNow = () => Date.now();

/** The code of the seed, worked out again every second, with the seconds it has left. */
export function LiveCode({ seed, now = systemNow }: { seed: Seed; now?: () => number }) {
  const [shown, setShown] = useState<{ code: string; left: number } | null>(null);
  useEffect(() => {
    let live = true;
    const tick = () => {
      codeAt(seed, now()).then((next) => { if (live) setShown(next); }, () => { if (live) setShown(null); });
    };
    tick();
    const timer = setInterval(tick, 1000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [seed, now]);
  if (!shown) return null;
  return (
    <span className="flex items-baseline gap-[10px]">
      <span role="text" aria-label={`Code ${shown.code.split("").join(" ")}`} className="select-text font-semibold text-page"
        style={{ fontVariantNumeric: "tabular-nums" }}>{splitCode(shown.code)}</span>
      <span role="timer" aria-label={`${shown.left} seconds left`} className="caption tone-text-quiet">{shown.left}s</span>
    </span>
  );
}
