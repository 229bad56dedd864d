// File items as the lists, the viewer and the share popover read them:
// their identity, whether they can be shown, their description, the
// picture grid's split, and the end texts of shared links. Items come from
// the service and are read defensively.
import { fileKind, sizeText } from "./kinds";

export interface FileSource {
  from: "computer" | "storage";
  path?: string;
  key?: string;
}

export interface SharedLink {
  id: string;
  key?: string;
  name?: string;
  url: string;
  until: Date | string | null;
  ended?: string;
}

export interface FileItem {
  name: string;
  folder?: boolean;
  bytes?: number;
  source: FileSource;
  mediaType?: string | null;
  files?: number;
  more?: boolean;
  view?: string | null;
  width?: number;
  height?: number;
  shared?: SharedLink | null;
}

/** Reads one item of a list; an item without a name or a known source is dropped. */
export function readItem(value: unknown): FileItem | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  // A message's own attachments carry only their storage key.
  const source = (v.source ?? (typeof v.key === "string" ? { from: "storage", key: v.key } : undefined)) as Record<string, unknown> | undefined;
  if (typeof v.name !== "string" || v.name === "" || !source || typeof source !== "object") return null;
  let src: FileSource;
  if (source.from === "computer" && typeof source.path === "string" && source.path !== "") src = { from: "computer", path: source.path };
  else if (source.from === "storage" && typeof source.key === "string" && source.key !== "") src = { from: "storage", key: source.key };
  else return null;
  const num = (x: unknown) => (typeof x === "number" && Number.isFinite(x) && x >= 0 ? x : undefined);
  const shared = v.shared as Record<string, unknown> | null | undefined;
  return {
    name: v.name,
    folder: v.folder === true,
    bytes: num(v.bytes),
    source: src,
    mediaType: typeof v.mediaType === "string" ? v.mediaType : null,
    files: num(v.files),
    more: v.more === true,
    view: typeof v.view === "string" && v.view !== "" ? v.view : null,
    width: num(v.width),
    height: num(v.height),
    shared: shared && typeof shared === "object" && typeof shared.id === "string" && typeof shared.url === "string"
      ? { id: shared.id, url: shared.url, until: (shared.until as Date | string | null | undefined) ?? null } : null,
  };
}

export function readItems(values: unknown): FileItem[] {
  return Array.isArray(values) ? values.map(readItem).filter((i): i is FileItem => i !== null) : [];
}

export const itemIdentity = (item: Pick<FileItem, "source">) =>
  item.source.from === "computer" ? `c:${item.source.path ?? ""}` : `s:${item.source.key ?? ""}`;

export const isStored = (item: Pick<FileItem, "source">) => item.source.from === "storage";

const kShownNames = /\.(txt|md|json|csv|log)$/i;

export function viewable(item: FileItem): boolean {
  if (item.folder || !item.view) return false;
  const kind = fileKind(item);
  return kind === "image" || kind === "video" || kind === "sound" || kind === "pdf" || kShownNames.test(item.name);
}

export const isPicture = (item: FileItem) => !item.folder && fileKind(item) === "image";

const kMonths = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** "{day} {Mon}", with " {year}" when the year is not the current one. */
export function dateText(at: Date, now: Date): string {
  const base = `${at.getDate()} ${kMonths[at.getMonth()]}`;
  return at.getFullYear() === now.getFullYear() ? base : `${base} ${at.getFullYear()}`;
}

const asDate = (until: Date | string | null | undefined): Date | null => {
  if (until === null || until === undefined) return null;
  const at = until instanceof Date ? until : new Date(until);
  return Number.isNaN(at.getTime()) ? null : at;
};

/** The part after "Until"/"until": "you stop it", "today", "tomorrow" or the date. */
export function untilWords(until: Date | string | null | undefined, now: Date): string {
  const at = asDate(until);
  if (at === null) return "you stop it";
  if (sameDay(at, now)) return "today";
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  if (sameDay(at, tomorrow)) return "tomorrow";
  return dateText(at, now);
}

export const endText = (until: Date | string | null | undefined, now: Date) => `Until ${untilWords(until, now)}`;

/** An ended link's line. */
export function endedText(link: Pick<SharedLink, "ended" | "until">, now: Date): string {
  const at = asDate(link.until);
  if (link.ended === "stopped" || at === null) return "You stopped it";
  return `Ended on ${dateText(at, now)}`;
}

export type LengthId = "day" | "week" | "month" | "always";

export const kLengths: { id: LengthId; label: string; days: number | null }[] = [
  { id: "day", label: "A day", days: 1 },
  { id: "week", label: "A week", days: 7 },
  { id: "month", label: "30 days", days: 30 },
  { id: "always", label: "Until I stop it", days: null },
];

export function lengthHint(id: LengthId, now: Date): string | null {
  const length = kLengths.find((l) => l.id === id);
  if (!length || length.days === null) return null;
  if (length.days === 1) return "Until tomorrow";
  return `Until ${dateText(new Date(now.getFullYear(), now.getMonth(), now.getDate() + length.days), now)}`;
}

/** A row's description; `top` adds where the file is. */
export function describeItem(item: FileItem, top: boolean): string {
  const parts: string[] = [];
  if (item.folder) {
    if (item.files === undefined) parts.push("Folder");
    else parts.push(`${item.files}${item.more ? "+" : ""} ${item.files === 1 && !item.more ? "file" : "files"}`);
    if (item.bytes !== undefined) parts.push(sizeText(item.bytes));
  } else if (item.bytes !== undefined) {
    parts.push(sizeText(item.bytes));
  }
  if (top) parts.push(item.source.from === "computer" ? "on Vorn's computer" : "in your files");
  return parts.join(", ");
}

export const kMostTiles = 6;

/** The picture grid's tiles and how many pictures were left out. */
export function gridOf<T>(pictures: readonly T[]): { tiles: T[]; left: number } {
  return { tiles: pictures.slice(0, kMostTiles), left: Math.max(0, pictures.length - kMostTiles) };
}

/** The address without its scheme, for the popover's box. */
export const withoutScheme = (url: string) => url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");

/** A stored file's line while it has an open link. */
export const sharedText = (link: Pick<SharedLink, "until">, now: Date) => `Shared until ${untilWords(link.until, now)}`;
