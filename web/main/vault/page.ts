// The vault page as the service sends it, read defensively: records that
// aren't well formed are dropped, a page without its vault or lists is no
// page at all.
import type { ItemRecord, VaultPage, WayRecord } from "./crypto";

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";
const dateOrNull = (v: unknown) => (isText(v) ? v : null);

function readWay(raw: unknown): WayRecord | null {
  if (!isRecord(raw) || !isText(raw.id) || !raw.id.startsWith("vw_") || !isText(raw.kind) || !isText(raw.wrapped)) return null;
  return { id: raw.id, kind: raw.kind, label: isText(raw.label) ? raw.label : "", wrapped: raw.wrapped,
    credential: isText(raw.credential) ? raw.credential : null, createdAt: isText(raw.createdAt) ? raw.createdAt : undefined, usedAt: dateOrNull(raw.usedAt) };
}

function readItem(raw: unknown): ItemRecord | null {
  if (!isRecord(raw) || !isText(raw.id) || !raw.id.startsWith("vi_") || !isText(raw.payload)) return null;
  const face: Record<string, string> = {};
  if (isRecord(raw.face)) for (const [k, v] of Object.entries(raw.face)) if (isText(v)) face[k] = v;
  const places = Array.isArray(raw.places) ? raw.places.filter(isRecord).filter((p) => isText(p.kind))
    .map((p) => (isText(p.site) ? { kind: p.kind as string, site: p.site } : { kind: p.kind as string })) : [];
  return {
    id: raw.id, kind: isText(raw.kind) ? raw.kind : "secret", name: isText(raw.name) ? raw.name : "", payload: raw.payload,
    places, fields: Array.isArray(raw.fields) ? raw.fields.filter(isText) : [], face,
    ...(raw.rule === "ask" || raw.rule === "dont-ask" ? { rule: raw.rule } : {}),
    ruleBy: isText(raw.ruleBy) ? raw.ruleBy : null, createdAt: isText(raw.createdAt) ? raw.createdAt : "", usedAt: dateOrNull(raw.usedAt),
  };
}

/** The page, or an error for an answer that isn't one. */
export function readVaultPage(raw: unknown): VaultPage {
  if (!isRecord(raw) || !isText(raw.vault) || raw.vault === "" || !Array.isArray(raw.items) || !Array.isArray(raw.ways)) {
    throw new Error("not a vault page");
  }
  const max = isRecord(raw.max) ? raw.max : {};
  const count = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? Math.floor(v) : fallback);
  const unique = <T extends { id: string }>(list: (T | null)[]) => list.filter((x): x is T => x !== null)
    .filter((x, i, all) => all.findIndex((y) => y.id === x.id) === i);
  return {
    vault: raw.vault,
    items: unique(raw.items.map(readItem)),
    ways: unique(raw.ways.map(readWay)),
    max: { items: count(max.items, 0), ways: count(max.ways, 0) },
  };
}
