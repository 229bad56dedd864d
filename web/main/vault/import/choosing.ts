// The choosing of an import: ticks, the vault's room, the lines of the
// selection, exchange and done screens, and what an application's export
// adds with or without its codes.
import type { Candidate } from "./candidates";

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

/** The selection screen's title. */
export function foundTitle(candidates: readonly Candidate[]): string {
  const n = candidates.length;
  return candidates.every((c) => c.kind === "sign-in") ? `${n} ${plural(n, "sign-in", "sign-ins")} found` : `${n} found`;
}

/** How many more items the vault holds. */
export function roomOf(page: { items: readonly unknown[]; max: { items: number } }): number {
  return Math.max(0, page.max.items - page.items.length);
}

/** The note shown when more are ticked than the vault has room for, else null. */
export function roomNote(room: number, ticked: number): string | null {
  if (ticked <= room) return null;
  return room === 0 ? "Your vault is full. Remove something to import more."
    : `Your vault has room for ${room} more. Untick some to import the rest.`;
}

/** A candidate row's line. */
export function rowLine(c: Candidate): string {
  const parts = [c.kind === "passkey" ? "Passkey" : "", c.detail,
    c.duplicate === "vault" ? "the same" : c.duplicate === "file" ? "in the file twice" : ""];
  return parts.filter((p) => p !== "").join(", ");
}

/** The lines ticked at first on the selection screen. */
export function firstTicks(candidates: readonly Candidate[]): Set<number> {
  return new Set(candidates.filter((c) => c.duplicate === null).map((c) => c.line));
}

/** "Untick all" empties the ticks; "Tick all" ticks every candidate that isn't a duplicate. */
export function tickAll(candidates: readonly Candidate[], ticks: ReadonlySet<number>): Set<number> {
  return ticks.size > 0 ? new Set() : firstTicks(candidates);
}

export type ExchangeKind = "sign-in" | "codes" | "card" | "passkey";

export const kExchangeRows: readonly { kind: ExchangeKind; title: string; line: string }[] = [
  { kind: "sign-in", title: "Sign-ins", line: "Usernames and passwords" },
  { kind: "codes", title: "Verification codes", line: "Kept with their sign-ins" },
  { kind: "card", title: "Cards", line: "Asked for each time Vorn pays" },
  { kind: "passkey", title: "Passkeys", line: "Vorn can't use these yet. Keep them anyway?" },
];

const ofKind = (c: Candidate, kind: ExchangeKind) => (kind === "codes" ? c.kind === "sign-in" && c.hasCode : c.kind === kind);

/** A row's count: candidates of its kind that aren't duplicates. */
export function exchangeCount(candidates: readonly Candidate[], kind: ExchangeKind): number {
  return candidates.filter((c) => c.duplicate === null && ofKind(c, kind)).length;
}

/** The exchange screen's first ticks: every candidate that is no duplicate and no passkey. */
export function exchangeTicks(candidates: readonly Candidate[]): Set<number> {
  return new Set(candidates.filter((c) => c.duplicate === null && c.kind !== "passkey").map((c) => c.line));
}

/** Whether a kind's row shows ticked. */
export function kindTicked(candidates: readonly Candidate[], ticks: ReadonlySet<number>, kind: ExchangeKind, codes: boolean): boolean {
  if (kind === "codes") return codes;
  return candidates.some((c) => c.kind === kind && ticks.has(c.line));
}

/** Pressing a kind's row: all its non-duplicates ticked, or all of it unticked. */
export function pressKind(candidates: readonly Candidate[], ticks: ReadonlySet<number>, kind: Exclude<ExchangeKind, "codes">,
  codes: boolean): Set<number> {
  const next = new Set(ticks);
  const on = !kindTicked(candidates, ticks, kind, codes);
  for (const c of candidates) {
    if (c.kind !== kind) continue;
    if (on && c.duplicate === null) next.add(c.line);
    else next.delete(c.line);
  }
  return next;
}

/** What is added: the ticked ones; with codes off, sign-ins lose their code and one left without a password is dropped. */
export function toAdd(candidates: readonly Candidate[], ticks: ReadonlySet<number>, codes: boolean): Candidate[] {
  const out: Candidate[] = [];
  for (const c of candidates) {
    if (!ticks.has(c.line)) continue;
    if (codes || c.kind !== "sign-in" || !c.hasCode) {
      out.push(c);
      continue;
    }
    if (c.values.password === undefined) continue;
    const { totp: _dropped, ...values } = c.values;
    out.push({ ...c, values, hasCode: false });
  }
  return out;
}

export function alreadyLine(n: number): string | null {
  if (n === 0) return null;
  return n === 1 ? "1 is already in your vault and is left as it is." : `${n} are already in your vault and are left as they are.`;
}

export function skippedLine(n: number): string | null {
  if (n === 0) return null;
  return `${n} ${plural(n, "other thing", "other things")}, like notes or Wi-Fi, ${plural(n, "isn't", "aren't")}`
    + " brought in. The vault keeps sign-ins, cards and passkeys.";
}

/** The done screen's title after a file. */
export function fileDoneTitle(added: readonly Candidate[]): string {
  const n = added.length;
  return added.every((c) => c.kind === "sign-in") ? `${n} ${plural(n, "sign-in", "sign-ins")} added` : `${n} added`;
}

/** The done screen's line after a file. */
export function fileDoneLine(place: string, codes: number): string {
  const sealed = `Each was sealed ${place} before it left.`;
  if (codes === 0) return sealed;
  return `${sealed} ${codes} ${plural(codes, "has", "have")} a verification code, so Vorn can get past that step too, with your yes.`;
}

/** The line under "{n} added to your vault" after an application's export. */
export function exchangeDoneLine(added: readonly Candidate[]): string {
  const count = (kind: Candidate["kind"]) => added.filter((c) => c.kind === kind).length;
  const signIns = count("sign-in");
  const codes = added.filter((c) => c.kind === "sign-in" && c.hasCode).length;
  const cards = count("card");
  const passkeys = count("passkey");
  const parts = [
    signIns > 0 ? `${signIns} ${plural(signIns, "sign-in", "sign-ins")}` : "",
    codes > 0 ? `${codes} with ${plural(codes, "its", "their")} verification code` : "",
    cards > 0 ? `${cards} ${plural(cards, "card", "cards")}` : "",
    passkeys > 0 ? `${passkeys} ${plural(passkeys, "passkey", "passkeys")}` : "",
  ].filter((p) => p !== "");
  const joined = parts.length <= 1 ? parts.join("") : `${parts.slice(0, -1).join(", ")}, and ${parts.at(-1)}`;
  const said = joined === "" ? "" : `${joined.charAt(0).toUpperCase()}${joined.slice(1)}. `;
  return `${said}No file was made, so there's nothing to clean up.`;
}

/** The "Still in {app}" section's line. */
export function stillInLine(app: string | null): string {
  return `${app ?? "The other app"} keeps its own copy. Vorn works from the vault now, so you can keep both or tidy ${app ?? "it"} later.`;
}
