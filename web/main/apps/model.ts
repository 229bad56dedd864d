// The apps list as the service sends it, and the readings of it that need no
// page: permission keys and states, the switches' effects, which apps show,
// the featured row, search, the address field, the result cards.
import { z } from "zod";
import type { SignInResult } from "../router";

export interface MarkPath { d: string; fill?: string }
export interface Mark { viewBox: string; paths: MarkPath[]; tint: string }

export interface AppAccount {
  id: string;
  email: string;
  on: string[];
  granted: string[];
  signInAgain?: boolean;
  stepsLeft?: number;
  used?: boolean;
  vorns?: string[];
}

export interface Permission { id: string; title: string; withheld?: { title: string; line: string } }
export interface AppEvent { name: string; title: string; description: string }

export interface Connection {
  id: string;
  title: string;
  line: string;
  group: string;
  mark?: Mark;
  setup?: boolean;
  permissions: Permission[];
  events: AppEvent[];
}

export interface CertificateFile {
  id: string;
  title: string;
  line: string;
  skipping?: string;
  optional?: boolean;
  keptLines?: string[];
  how?: string[];
  passwordNow?: boolean;
  passwordLines?: string[];
}

export interface HeldFile { id: string; held: "picked" | "kept" | "skipped"; name?: string; bytes?: number }

export interface Certificate {
  files: CertificateFile[];
  number?: string;
  numberLine?: string;
  numberWhy?: string[];
  site?: { url: string; title: string };
  going?: { stage: string; file?: string; held: HeldFile[] };
}

export interface Org {
  id: string;
  title: string;
  mark: Mark;
  caution?: string;
  leaving?: string;
  signIn: string;
  accounts: AppAccount[];
  connections: Connection[];
  certificate?: Certificate;
}

export interface AppsList { orgs: Org[] }

/** An app: one connection of one organisation. */
export interface App {
  id: string;
  org: Org;
  connection: Connection;
  inUse: boolean;
  unfinished: boolean;
}

/** A permission key split at its last ".". */
export function splitKey(key: string): { connection: string; permission: string } {
  const at = key.lastIndexOf(".");
  return at < 0 ? { connection: "", permission: key } : { connection: key.slice(0, at), permission: key.slice(at + 1) };
}

export const permissionKey = (connection: string, permission: string) => `${connection}.${permission}`;

export const connectionKeys = (connection: Connection) => connection.permissions.map((p) => permissionKey(connection.id, p.id));

export type PermissionState = "on" | "waiting" | "held" | "off";

export function permissionState(key: string, account: AppAccount | undefined, held: readonly string[]): PermissionState {
  const granted = account?.granted.includes(key) ?? false;
  if (account?.on.includes(key)) return granted ? "on" : "waiting";
  if (held.includes(key) && !granted) return "held";
  return "off";
}

export function permissionLine(state: PermissionState, orgTitle: string): string {
  if (state === "on") return "On";
  if (state === "off") return "Off";
  return `${orgTitle} will ask you`;
}

export const isSwitchOn = (state: PermissionState) => state !== "off";

/** What switching one key does: the new held keys and, when something must be sent, the new `on`. */
export function switchPermission(account: AppAccount, connection: Connection, key: string, turnOn: boolean,
  held: readonly string[]): { held: string[]; send: string[] | null } {
  const granted = account.granted.includes(key);
  const inOn = account.on.includes(key);
  if (turnOn && !granted && !inOn) return { held: held.includes(key) ? [...held] : [...held, key], send: null };
  if (!turnOn && !inOn) return { held: held.filter((k) => k !== key), send: null };
  const mine = new Set(connectionKeys(connection));
  const others = account.on.filter((k) => !mine.has(k));
  const here = account.on.filter((k) => mine.has(k) && k !== key);
  if (turnOn) here.push(key);
  return { held: held.filter((k) => k !== key), send: [...others, ...here] };
}

/** The `on` that "Update permissions" sends: other connections' keys, this one's in `on`, then the held ones. */
export function updateOn(account: AppAccount, connection: Connection, held: readonly string[]): string[] {
  const mine = new Set(connectionKeys(connection));
  const others = account.on.filter((k) => !mine.has(k));
  const here = account.on.filter((k) => mine.has(k));
  return [...others, ...here, ...held.filter((k) => !here.includes(k) && !account.granted.includes(k))];
}

/** Permissions offered: those without `withheld`, or granted; the others are "Not available". */
export function offered(connection: Connection, account: AppAccount | undefined): { shown: Permission[]; withheld: Permission[] } {
  const shown: Permission[] = [];
  const withheld: Permission[] = [];
  for (const p of connection.permissions) {
    const granted = account?.granted.includes(permissionKey(connection.id, p.id)) ?? false;
    if (p.withheld && !granted) withheld.push(p);
    else shown.push(p);
  }
  return { shown, withheld };
}

/** Every app the list shows, in the service's order. */
export function appsToShow(list: AppsList): App[] {
  const apps: App[] = [];
  for (const org of list.orgs) {
    if (org.signIn === "everyone") continue;
    if (org.signIn === "pairing" && org.accounts.length === 0) continue;
    for (const connection of org.connections) {
      const keys = new Set(connectionKeys(connection));
      apps.push({
        id: `${org.id}/${connection.id}`,
        org,
        connection,
        inUse: org.accounts.some((a) => a.on.some((k) => keys.has(k))),
        unfinished: connection.setup === true
          && org.accounts.some((a) => (a.stepsLeft ?? 0) > 0 && !a.signInAgain),
      });
    }
  }
  return apps;
}

export const kFeaturedMost = 6;

/** Up to six apps, those not in use first, each group in the list's order. */
export function featured(apps: readonly App[]): App[] {
  return [...apps.filter((a) => !a.inUse), ...apps.filter((a) => a.inUse)].slice(0, kFeaturedMost);
}

/** The apps whose joined lower-case text holds every lower-case word of the query. */
export function searchApps(apps: readonly App[], query: string): App[] {
  const words = query.toLowerCase().split(/\s+/).filter((w) => w !== "");
  return apps.filter((app) => {
    const text = [app.connection.title, app.org.title, app.connection.group, app.connection.line,
      ...app.connection.permissions.map((p) => p.title)].join(" ").toLowerCase();
    return words.every((w) => text.includes(w));
  });
}

const kAddress = /^https:\/\/[^\s/?#]+/;

/** Whether the field's text is an app's address. */
export const isAddress = (text: string) => kAddress.test(text.trim());

/** The host of an address the field holds, or null. */
export function addressHost(text: string): string | null {
  if (!isAddress(text)) return null;
  try {
    return new URL(text.trim()).host || null;
  } catch {
    return null;
  }
}

const kTint = /^#[0-9a-fA-F]{6}$/;

/** The organisation's tint when it is "#rrggbb", else nothing. */
export const safeTint = (tint: unknown): string | undefined => (typeof tint === "string" && kTint.test(tint) ? tint : undefined);

/** A tint at an opacity, as "#rrggbbaa"; nothing for a tint that isn't "#rrggbb". */
export function tintAt(tint: unknown, opacity: number): string | undefined {
  const safe = safeTint(tint);
  if (!safe) return undefined;
  return safe + Math.round(opacity * 255).toString(16).padStart(2, "0");
}

/** The names of the Vorns using an account, as the disconnect question puts them. */
export function whoStops(names: readonly string[]): string {
  if (names.length === 0) return "Vorn stops";
  const joined = names.length === 1 ? names[0]! : `${names.slice(0, -1).join(", ")} and ${names.at(-1)!}`;
  return `${joined} ${names.length > 1 ? "stop" : "stops"}`;
}

export function joinAnd(items: readonly string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} and ${items.at(-1)!}`;
}

/** A permission key's title: the permission's in the organisation's connections, else the key. */
export function keyTitle(key: string, org: Org | undefined): string {
  const { connection, permission } = splitKey(key);
  const found = org?.connections.find((c) => c.id === connection)?.permissions.find((p) => p.id === permission);
  return found?.title ?? key;
}

export type CardKind = "declined" | "expired" | "orgRefused" | "signedOut" | "unavailable" | "already" | "partly"
  | "connected" | "signedIn";
export type CardMark = "done" | "link" | "none" | "clock" | "warning";
export type CardButton = "again" | "allow" | "dismiss" | "open";

export interface ResultCard {
  kind: CardKind;
  mark: CardMark;
  title: string;
  line?: string;
  listTitle?: string;
  allowed: string[];
  refused: string[];
  buttons: { action: CardButton; label: string; tone?: "outline" | "link" }[];
  org?: Org;
  orgId?: string;
}

/** The organisation a result names; "mcp" names none. */
export const resultOrg = (result: SignInResult): string | undefined =>
  result.org === undefined || result.org === "mcp" ? undefined : result.org;

/** The card a sign-in result shows, or null when it gives none. */
export function resultCard(result: SignInResult, list: AppsList | undefined): ResultCard | null {
  const orgId = resultOrg(result);
  const org = orgId === undefined ? undefined : list?.orgs.find((o) => o.id === orgId);
  const name = org?.title ?? orgId;
  const base = { allowed: result.allowed.map((k) => keyTitle(k, org)), refused: result.refused.map((k) => keyTitle(k, org)),
    org, orgId };
  const error = result.error;
  if (error !== null && error !== undefined) {
    switch (error) {
      case "declined":
        return { ...base, kind: "declined", mark: "none", title: "Nothing changed",
          line: name === undefined ? "You said no on the sign-in page, so Vorn can't use your account there."
            : `You said no on ${name}'s page, so Vorn can't use your account there.`,
          buttons: name === undefined ? [] : [{ action: "again", label: `Connect ${name} again`, tone: "outline" }] };
      case "expired":
        return { ...base, kind: "expired", mark: "clock", title: "That sign-in ran out",
          line: "Vorn lost track of it on the way back. Nothing was connected.",
          buttons: name === undefined ? [] : [{ action: "again", label: "Try again" }] };
      case "refused":
        return { ...base, kind: "orgRefused", mark: "warning", title: "Couldn't connect",
          line: `${name ?? "The app"} said no to that sign-in. Nothing was changed.`,
          buttons: [{ action: "again", label: "Try again" }] };
      case "signed_out":
        return { ...base, kind: "signedOut", mark: "warning", title: "Couldn't finish connecting",
          line: "Sign in to Vorn first, then try again.", buttons: [{ action: "again", label: "Try again" }] };
      default:
        return { ...base, kind: "unavailable", mark: "warning", title: "Couldn't finish connecting",
          line: `${name ?? "It"} said yes, but Vorn couldn't finish on its side. Nothing was changed. Try again in a moment.`,
          buttons: [{ action: "again", label: "Try again" }] };
    }
  }
  if (orgId === undefined) return null;
  const email = result.account === undefined ? undefined
    : org?.accounts.find((a) => a.id === result.account)?.email;
  const something = result.allowed.length > 0;
  if (result.added === false) {
    return { ...base, kind: "already", mark: "link",
      title: email ? `${email} was already connected` : `That ${name} account was already connected`,
      line: `Nothing new was added${something ? ", but what you allowed is on for it" : ""}. To add another, try again and pick a different account on ${name}'s page.`,
      buttons: [{ action: "again", label: "Try another account" }, { action: "dismiss", label: "Not now" }] };
  }
  const added = result.added === true && email !== undefined ? `Added ${email}` : undefined;
  if (result.refused.length > 0) {
    return { ...base, kind: "partly", mark: something ? "done" : "link",
      title: added ?? (something ? `${name} is connected` : `Signed in to ${name}`),
      line: `Its box wasn't ticked on ${name}'s page`,
      buttons: [{ action: "allow", label: something ? "Allow others" : "Allow it" }, { action: "dismiss", label: "Not now" }] };
  }
  if (something) {
    return { ...base, kind: "connected", mark: "done", title: added ?? `${name} is connected`, listTitle: "Vorn can now",
      buttons: [{ action: "open", label: "Change this any time in Apps", tone: "link" }] };
  }
  return { ...base, kind: "signedIn", mark: result.added === true ? "done" : "link",
    title: added ?? `Signed in to ${name}`,
    line: "Nothing is on yet. Pick what Vorn may do, and it asks before using anything there.",
    buttons: [{ action: "open", label: "Choose what Vorn can do" }] };
}

/** The account an app page shows: the route's, a new one since last time, else the first. */
export function chooseAccount(accounts: readonly AppAccount[], routeAccount: string | undefined,
  before: readonly string[] | undefined): AppAccount | undefined {
  if (before !== undefined) {
    const fresh = accounts.find((a) => !before.includes(a.id));
    if (fresh) return fresh;
  }
  return accounts.find((a) => a.id === routeAccount) ?? accounts[0];
}

/** An app's identifier read back: the organisation and its connection. */
export function findApp(list: AppsList | undefined, id: string): { org: Org; connection: Connection } | null {
  const slash = id.indexOf("/");
  if (slash < 0 || !list) return null;
  const org = list.orgs.find((o) => o.id === id.slice(0, slash));
  const connection = org?.connections.find((c) => c.id === id.slice(slash + 1));
  return org && connection ? { org, connection } : null;
}

/** The pairing text of a pairing organisation. */
export function pairingText(orgId: string): string {
  if (orgId === "phone") return "Your phone is paired when you sign in to Vorn on it. You'll find it in Settings, under Devices.";
  if (orgId === "tv") return "A TV is paired by the code it shows, in Settings, under Devices.";
  return "Devices are paired in Settings, under Devices.";
}

/** The initial an account or app shows: the first letter, upper case. */
export const initialOf = (text: string) => (Array.from(text.trim())[0] ?? "?").toUpperCase();

/** An address the service gave that may be opened outside: http or https only. */
export function outsideAddress(url: unknown): string | null {
  if (typeof url !== "string" || url.length > 4_000) return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "https:" || parsed.protocol === "http:" ? parsed.href : null;
  } catch {
    return null;
  }
}

const zText = (most: number) => z.string().max(most);
const zKeys = z.array(zText(200)).max(500);
const zMark = z.object({ viewBox: zText(100), paths: z.array(z.object({ d: zText(20_000), fill: zText(50).optional() })).max(32),
  tint: zText(100) });
const zOrg = z.object({
  id: zText(200).min(1), title: zText(200), mark: zMark, caution: zText(2_000).optional(), leaving: zText(2_000).optional(),
  signIn: zText(50),
  accounts: z.array(z.object({ id: zText(200).min(1), email: zText(500), on: zKeys, granted: zKeys,
    signInAgain: z.boolean().optional(), stepsLeft: z.number().int().min(0).max(1_000).optional(), used: z.boolean().optional(),
    vorns: z.array(zText(200)).max(100).optional() })).max(200),
  connections: z.array(z.object({ id: zText(200).min(1), title: zText(200), line: zText(1_000), group: zText(200),
    mark: zMark.optional(), setup: z.boolean().optional(),
    permissions: z.array(z.object({ id: zText(200).min(1), title: zText(500),
      withheld: z.object({ title: zText(500), line: zText(1_000) }).optional() })).max(200),
    events: z.array(z.object({ name: zText(200), title: zText(500), description: zText(2_000) })).max(200) })).max(200),
  certificate: z.object({
    files: z.array(z.object({ id: zText(200).min(1), title: zText(500), line: zText(2_000), skipping: zText(2_000).optional(),
      optional: z.boolean().optional(), keptLines: z.array(zText(2_000)).max(20).optional(),
      how: z.array(zText(2_000)).max(20).optional(), passwordNow: z.boolean().optional(),
      passwordLines: z.array(zText(2_000)).max(20).optional() })).min(1).max(20),
    number: zText(200).optional(), numberLine: zText(2_000).optional(), numberWhy: z.array(zText(2_000)).max(20).optional(),
    site: z.object({ url: zText(2_000), title: zText(500) }).optional(),
    going: z.object({ stage: zText(50), file: zText(200).optional(), held: z.array(z.object({ id: zText(200),
      held: z.enum(["picked", "kept", "skipped"]), name: zText(500).optional(), bytes: z.number().int().min(0).optional() })).max(20) })
      .optional(),
  }).optional(),
});

/** The apps list as the service sent it, keeping only the organisations that fit; anything else is an empty list. */
export function readAppsList(value: unknown): AppsList {
  const orgs = value !== null && typeof value === "object" ? (value as { orgs?: unknown }).orgs : undefined;
  if (!Array.isArray(orgs)) return { orgs: [] };
  const kept: Org[] = [];
  const seen = new Set<string>();
  for (const org of orgs.slice(0, 500)) {
    const read = zOrg.safeParse(org);
    if (read.success && !seen.has(read.data.id)) {
      seen.add(read.data.id);
      kept.push(read.data as Org);
    }
  }
  return { orgs: kept };
}

/** The cues that react to one event of a connection, as the events section reads them. */
export interface EventCues { line: string; failed: boolean; watch: string | undefined }

/**
 * What the person's cues do when an event of the app `appId` ("{org}/{connection}") happens: none → null;
 * one failing → "What Vorn does here stopped working", opening the first failing; else "Vorn does {n} thing(s)
 * when this happens", opening the only one (several open the cues screen itself).
 */
export function eventCues(cues: readonly { id: string; failing: number; events: readonly { event: string; app?: { id: string } | null }[] }[],
  appId: string, event: string): EventCues | null {
  const reacting = cues.filter((c) => c.events.some((e) => e.event === event && e.app?.id === appId));
  if (reacting.length === 0) return null;
  const failing = reacting.find((c) => c.failing > 0);
  if (failing) return { line: "What Vorn does here stopped working", failed: true, watch: failing.id };
  const n = reacting.length;
  return { line: `Vorn does ${n} ${n === 1 ? "thing" : "things"} when this happens`, failed: false,
    watch: n === 1 ? reacting[0]!.id : undefined };
}
