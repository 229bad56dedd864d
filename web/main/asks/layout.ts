// How an ask is laid out in the stack: a compact card, or "cover" (the card
// only says what it is and "Open" shows it in the sheet), and the tilt of the
// cards behind the front one.
import type { AskRecord } from "./records";

export type Layout = "card" | "cover";

/** The longest description a compact card shows. */
export const kCardDescription = 180;

export function cardLayout(record: AskRecord): Layout {
  if (record.kind === "computer") {
    return record.ask.message.length > kCardDescription ? "cover" : record.ask.mode === "confirm" ? "card" : "cover";
  }
  const ask = record.ask;
  const description = ask.kind === "action" ? ask.card.description : ask.description;
  if (description !== undefined && Array.from(description).length > kCardDescription) return "cover";
  switch (ask.kind) {
    case "action": {
      const card = ask.card;
      if (card.vault || card.secret || card.hold || card.rows.length > 3) return "cover";
      return card.rows.some((r) => r.kind === "text" || r.kind === "quote") ? "cover" : "card";
    }
    case "options": return !ask.multiple && ask.options.length <= 4 ? "card" : "cover";
    case "buttons": return ask.buttons.length <= 4 ? "card" : "cover";
    default: return "cover";
  }
}

/** The 32-bit hash of an identifier: h = h·31 + code, for each UTF-16 unit. */
export function idHash(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) | 0;
  return h;
}

/** An ask's tilt in degrees: 1.4 to 3.0, negative when the hash is even. */
export function tilt(id: string): number {
  const h = idHash(id);
  const t = 1.4 + (Math.floor(Math.abs(h) / 2) % 17) / 10;
  return Math.round((h % 2 === 0 ? -t : t) * 10) / 10;
}

/** Where a card at `depth` (0 in front) lies. */
export interface CardPlace {
  x: number;
  y: number;
  rotate: number;
  scale: number;
  hidden: boolean;
}

export function cardPlace(id: string, depth: number): CardPlace {
  const d = Math.min(Math.max(depth, 0), 2);
  const t = tilt(id);
  return { x: Math.sign(t) * (1 + 2 * d), y: 2 + 5 * d, rotate: t, scale: 1 - 0.02 * d, hidden: depth >= 3 };
}

/** The stack's bottom padding for its number of cards. */
export const stackPadding = (n: number) => (n <= 1 ? 0 : n === 2 ? 14 : 20);
