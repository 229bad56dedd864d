// Turning an export's rows into candidate items: names, sites, the vault's
// and the file's duplicates, and the names the chosen ones are saved under.
import { brandOf, digitsOf, faceOf } from "../items/kinds";
import { seedTextOf } from "../totp";
import { yieldToPage, type ExportRow, type ReadExport } from "./rows";

export interface Candidate {
  /** Its 1-based position among the rows. */
  line: number;
  duplicate: "vault" | "file" | null;
  kind: "sign-in" | "card" | "passkey";
  name: string;
  detail: string;
  site: string;
  hasCode: boolean;
  values: Record<string, string>;
  face?: Record<string, string>;
  /** A normalised "https://" site for the item's places. */
  place?: string;
}

/** What the duplicate checks and names read of the vault's items. */
export interface ItemLike {
  kind?: string;
  name: string;
  face?: Record<string, string>;
}

export const kNoSignIns = "There are no sign-ins in that file.";

const kSecondLevel = new Set(["co", "com", "org", "net", "ac", "gov", "edu"]);

/** A title as a name: blank runs made one space, trimmed, cut to 60. */
export function nameFromTitle(title: string): string {
  return title.replace(/\s+/g, " ").trim().slice(0, 60);
}

/** The site name of an address: "https://www.shop.co.uk/x" is "Shop"; "" when there is none. */
export function siteName(address: string): string {
  const host = address.trim().replace(/^[a-z][a-z0-9+.-]*:\/\//i, "").split(/[/?#:@]/, 1)[0]!.toLowerCase()
    .replace(/^www\./, "");
  const labels = host.split(".");
  const pick = labels.length >= 3 && kSecondLevel.has(labels[labels.length - 2]!)
    ? labels[labels.length - 3]! : labels.length >= 2 ? labels[labels.length - 2]! : labels[0]!;
  return (pick.charAt(0).toUpperCase() + pick.slice(1)).slice(0, 60);
}

const kLabel = /^[a-z0-9-]+$/;

/** "https://{host}[:{port}]" for an address that is a web site, else null. */
export function normalisedSite(address: string): string | null {
  let text = address.trim();
  const scheme = /^([a-z][a-z0-9+.-]*):\/\//i.exec(text);
  if (scheme) {
    if (scheme[1]!.toLowerCase() !== "https") return null;
    text = text.slice(scheme[0].length);
  }
  const hostPart = text.split(/[/?#]/, 1)[0]!;
  if (hostPart.includes("@")) return null;
  const parts = hostPart.split(":");
  if (parts.length > 2) return null;
  const host = parts[0]!.toLowerCase();
  const labels = host.split(".");
  if (labels.length < 2 || !labels.every((l) => kLabel.test(l))) return null;
  if (parts.length === 2) {
    const port = parts[1]!;
    if (!/^\d{1,5}$/.test(port)) return null;
    return port === "443" ? `https://${host}` : `https://${host}:${port}`;
  }
  return `https://${host}`;
}

/** "{name} ({detail})" within 60 characters; the plain name when the detail leaves no room. */
export function nameWithDetail(name: string, detail: string): string {
  if (detail === "") return name;
  const added = ` (${detail})`;
  if (added.length >= 60) return name;
  return name.slice(0, 60 - added.length) + added;
}

function candidateOf(row: ExportRow, line: number): Candidate | null {
  if (row.kind === "card") {
    const number = digitsOf(row.number);
    if (number === "") return null;
    const values: Record<string, string> = { number };
    for (const key of ["expiry", "cvc", "name"] as const) if (row[key].trim() !== "") values[key] = row[key].trim();
    return { line, duplicate: null, kind: "card", name: nameFromTitle(row.title) || (brandOf(number) ?? "Card"),
      detail: `ending ${number.slice(-4)}`, site: "", hasCode: false, values, face: faceOf("card", values) };
  }
  if (row.kind === "passkey") {
    const rp = row.rpId.trim().toLowerCase();
    const name = nameFromTitle(row.title) || siteName(rp);
    if (rp === "" || row.credentialId === "" || row.key === "" || name === "") return null;
    const values: Record<string, string> = { rp_id: rp, credential_id: row.credentialId, private_key: row.key };
    if (row.userHandle !== "") values.user_handle = row.userHandle;
    const username = row.username.trim();
    const place = normalisedSite(rp);
    return { line, duplicate: null, kind: "passkey", name, detail: username, site: rp, hasCode: false, values,
      face: faceOf("passkey", values, username), ...(place ? { place } : {}) };
  }
  let code = "";
  if (row.seed.trim() !== "") {
    const read = seedTextOf(row.seed);
    if ("text" in read) code = read.text;
  }
  const url = row.url.trim();
  const name = nameFromTitle(row.title) || (url === "" ? "" : siteName(url));
  if ((row.password === "" && code === "") || name === "") return null;
  const values: Record<string, string> = {};
  const username = row.username.trim();
  if (username !== "") values.username = username;
  if (row.password !== "") values.password = row.password;
  if (url !== "") values.site = url.slice(0, 2000);
  if (code !== "") values.totp = code;
  const place = url === "" ? null : normalisedSite(url);
  return { line, duplicate: null, kind: "sign-in", name, detail: username, site: url, hasCode: code !== "", values,
    face: faceOf("sign-in", values), ...(place ? { place } : {}) };
}

/** The vault's items as lookup keys per kind (an item without a kind counts for every kind); texts lower-cased. */
function vaultKeys(items: readonly ItemLike[]): Record<Candidate["kind"], Set<string>> {
  const keys = { "sign-in": new Set<string>(), card: new Set<string>(), passkey: new Set<string>() };
  const low = (text: string | undefined) => (text ?? "").toLowerCase();
  for (const item of items) {
    const face = item.face ?? {};
    if (item.kind === undefined || item.kind === "card") keys.card.add(low(face.last4));
    if (item.kind === undefined || item.kind === "passkey") keys.passkey.add(`${low(face.site)}\n${low(face.username)}`);
    if (item.kind === undefined || item.kind === "sign-in") keys["sign-in"].add(`${low(face.username)}\n${low(item.name)}`);
  }
  return keys;
}

function inVault(candidate: Candidate, keys: Record<Candidate["kind"], Set<string>>): boolean {
  const low = (text: string) => text.toLowerCase();
  if (candidate.kind === "card") return keys.card.has(low(candidate.values.number!.slice(-4)));
  if (candidate.kind === "passkey") return keys.passkey.has(`${low(candidate.site)}\n${low(candidate.detail)}`);
  const user = low(candidate.detail);
  return keys["sign-in"].has(`${user}\n${low(candidate.name)}`)
    || keys["sign-in"].has(`${user}\n${low(nameWithDetail(candidate.name, candidate.detail))}`);
}

const keyOf = (c: Candidate) =>
  [c.kind, c.kind === "passkey" ? c.site : c.name.toLowerCase(), c.detail.toLowerCase()].join("\n");

function markDuplicates(candidates: Candidate[], items: readonly ItemLike[]): void {
  const vault = vaultKeys(items);
  const keys = new Set<string>();
  for (const candidate of candidates) {
    const key = keyOf(candidate);
    candidate.duplicate = inVault(candidate, vault) ? "vault" : keys.has(key) ? "file" : null;
    keys.add(key);
  }
}

export type CandidatesResult = { candidates: Candidate[]; skipped: number } | { problem: string };

/** The rows of a read export as candidates, against the vault's items. */
export function toCandidates(read: ReadExport, items: readonly ItemLike[]): CandidatesResult {
  const candidates: Candidate[] = [];
  read.rows.forEach((row, at) => {
    const made = candidateOf(row, at + 1);
    if (made) candidates.push(made);
  });
  return finish(read, candidates, items);
}

/** The same, `chunk` rows at a time with a turn for the page between. */
export async function toCandidatesInTurns(read: ReadExport, items: readonly ItemLike[], chunk = 5_000): Promise<CandidatesResult> {
  const candidates: Candidate[] = [];
  for (let at = 0; at < read.rows.length; at += 1) {
    if (at > 0 && at % chunk === 0) await yieldToPage();
    const made = candidateOf(read.rows[at]!, at + 1);
    if (made) candidates.push(made);
  }
  return finish(read, candidates, items);
}

function finish(read: ReadExport, candidates: Candidate[], items: readonly ItemLike[]): CandidatesResult {
  if (candidates.length === 0) return { problem: kNoSignIns };
  markDuplicates(candidates, items);
  return { candidates, skipped: read.skipped + read.rows.length - candidates.length };
}

/** The names the candidates are saved under, in their order. */
export function importNames(candidates: readonly Candidate[], items: readonly ItemLike[]): string[] {
  const counts = new Map<string, number>();
  for (const c of candidates) counts.set(c.name.toLowerCase(), (counts.get(c.name.toLowerCase()) ?? 0) + 1);
  const vaultNames = new Set(items.map((item) => item.name.toLowerCase()));
  const taken = new Set(vaultNames);
  return candidates.map((c) => {
    const lower = c.name.toLowerCase();
    const base = counts.get(lower)! > 1 || vaultNames.has(lower) ? nameWithDetail(c.name, c.detail) : c.name;
    let name = base;
    for (let n = 2; taken.has(name.toLowerCase()); n += 1) {
      const suffix = ` ${n}`;
      name = base.slice(0, 60 - suffix.length) + suffix;
    }
    taken.add(name.toLowerCase());
    return name;
  });
}
