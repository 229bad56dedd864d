// What the vault's screens say and how they order and find items.
import type { ItemRecord, VaultPage } from "./crypto";
import type { VaultState } from "./state";

export type ShownKind = "sign-in" | "card" | "passkey" | "secret";

export const shownKind = (kind: string): ShownKind =>
  kind === "sign-in" || kind === "card" || kind === "passkey" ? kind : "secret";

export const kKindTitles: Record<ShownKind, string> = { "sign-in": "Sign-ins", card: "Cards", passkey: "Passkeys", secret: "Other" };
export const kKindOrder: ShownKind[] = ["sign-in", "card", "passkey", "secret"];

export type Face = Partial<Record<"brand" | "last4" | "expiry" | "name" | "username" | "site", string>>;
export const faceOf = (item: ItemRecord): Face => (item.face && typeof item.face === "object" ? item.face as Face : {});

const folded = (text: string) => text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();

/** By name, ignoring case and accents; ties by the plain comparison. */
export function byName(a: { name: string }, b: { name: string }): number {
  const x = folded(a.name);
  const y = folded(b.name);
  if (x !== y) return x < y ? -1 : 1;
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

/** Every word of the query in the item's name, username, brand, last 4 digits and site. */
export function matches(item: ItemRecord, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter((w) => w !== "");
  const face = faceOf(item);
  const hay = [item.name, face.username, face.brand, face.last4, face.site].filter(Boolean).join(" ").toLowerCase();
  return words.every((w) => hay.includes(w));
}

const kMonths = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function dayMonth(iso: string): string {
  const d = new Date(iso);
  return `${d.getDate()} ${kMonths[d.getMonth()]}`;
}

/** "Today", "Yesterday" or the day and short month. */
export function dayText(iso: string, now: Date = new Date()): string {
  const d = new Date(iso);
  const start = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const days = Math.round((start(now) - start(d)) / 86_400_000);
  return days === 0 ? "Today" : days === 1 ? "Yesterday" : dayMonth(iso);
}

/** The 5 most recently used items, newest first. */
export function recentlyUsed(items: ItemRecord[]): ItemRecord[] {
  return items.filter((i) => typeof i.usedAt === "string")
    .sort((a, b) => Date.parse(b.usedAt as string) - Date.parse(a.usedAt as string)).slice(0, 5);
}

const kCounted: Record<ShownKind, [string, string]> = {
  "sign-in": ["sign-in", "sign-ins"], card: ["card", "cards"], passkey: ["passkey", "passkeys"], secret: ["other thing", "other things"],
};

/** The vault card's line of the settings screen. */
export function vaultCardLine(state: VaultState | null, page: VaultPage | undefined, place: string): string {
  if (!state || !page) return "Secrets Vorn uses when you approve";
  if (state === "none") return "Not set up";
  if (state !== "open") return `Can't open it ${place}`;
  const parts = kKindOrder.map((kind) => {
    const n = page.items.filter((i) => shownKind(i.kind) === kind).length;
    return n === 0 ? null : `${n} ${kCounted[kind][n === 1 ? 0 : 1]}`;
  }).filter(Boolean);
  return parts.length ? parts.join(", ") : "Nothing saved yet";
}

/** Labels joined by ", " with " and " before the last. */
export function joinedAnd(labels: string[]): string {
  if (labels.length <= 1) return labels.join("");
  return `${labels.slice(0, -1).join(", ")} and ${labels.at(-1)}`;
}

/** The service's message for BAD_REQUEST, else the fallback. */
export function failureText(error: unknown, fallback: string): string {
  const data = (error as { data?: { code?: unknown } } | null)?.data;
  const message = (error as { message?: unknown } | null)?.message;
  if (data?.code === "BAD_REQUEST" && typeof message === "string" && message.trim() !== "" && message.length <= 500) return message;
  return fallback;
}
