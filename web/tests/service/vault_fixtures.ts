// The stand-in's vault: one vault page per scenario, holding only sealed
// records as the service does, and the vault procedures answered from it.
// The procedures' inputs are checked by their table (vault_procedures.ts)
// before a fixture runs; these check what needs the vault itself.
import { TRPCError } from "@trpc/server";
import type { VaultPage, WayRecord } from "../../main/vault/crypto";
import type { FixtureCall, FixtureState } from "./fixtures";

const pages = new WeakMap<FixtureState, VaultPage>();

export const kStandInVault = "vlt_standin";

function empty(): VaultPage {
  return { vault: kStandInVault, items: [], ways: [], max: { items: 500, ways: 21 } };
}

export function vaultOf(state: FixtureState): VaultPage {
  let page = pages.get(state);
  if (!page) {
    page = empty();
    pages.set(state, page);
  }
  return page;
}

/** Replaces the scenario's vault (a test's seed). */
export function seedVault(state: FixtureState, page: VaultPage): void {
  pages.set(state, structuredClone(page));
}

const bad = (message: string) => new TRPCError({ code: "BAD_REQUEST", message });
type Input = Record<string, unknown>;
const input = (call: FixtureCall) => (call.input ?? {}) as Input;
const now = () => new Date().toISOString();

export const vaultFixtures: Record<string, unknown> = {
  "vorn.apps.vault": (call: FixtureCall): VaultPage => structuredClone(vaultOf(call.state)),
  "vorn.apps.vaultAddWay": (call: FixtureCall) => {
    const page = vaultOf(call.state);
    const way = input(call) as unknown as WayRecord & { replaces?: string };
    if (page.ways.some((w) => w.id === way.id)) throw bad("That way in is already there.");
    if (way.replaces !== undefined && !page.ways.some((w) => w.id === way.replaces)) throw bad("The way in it replaces isn't there.");
    const kept = page.ways.filter((w) => w.id !== way.replaces);
    if (kept.length >= page.max.ways) throw bad(`Your vault has room for ${page.max.ways} ways in.`);
    kept.push({ id: way.id, kind: way.kind, label: way.label.trim(), wrapped: way.wrapped, credential: way.credential ?? null,
      createdAt: now(), usedAt: null });
    page.ways = kept;
    return null;
  },
  "vorn.apps.vaultRotate": (call: FixtureCall) => {
    const page = vaultOf(call.state);
    const { items, ways, removed } = input(call) as { items: { id: string; payload: string }[];
      ways: { id: string; wrapped: string; kind?: string; label?: string }[]; removed: string[] };
    const listed = new Set(items.map((i) => i.id));
    if (page.items.some((i) => !listed.has(i.id)) || items.some((i) => !page.items.some((p) => p.id === i.id))) {
      throw bad("Every item is sealed again, and only those.");
    }
    for (const item of page.items) item.payload = items.find((i) => i.id === item.id)!.payload;
    const gone = new Set(removed);
    let next = page.ways.filter((w) => !gone.has(w.id));
    for (const way of ways) {
      const found = next.find((w) => w.id === way.id);
      if (found) found.wrapped = way.wrapped;
      else if (way.kind === "recovery") next.push({ id: way.id, kind: "recovery", label: way.label ?? "Recovery key", wrapped: way.wrapped, credential: null, createdAt: now(), usedAt: null });
      else throw bad("A new way in is added, not rotated.");
    }
    next = next.filter((w, i) => next.findIndex((o) => o.id === w.id) === i);
    page.ways = next;
    return null;
  },
  "vorn.apps.vaultReset": (call: FixtureCall) => {
    seedVault(call.state, { ...empty(), vault: vaultOf(call.state).vault });
    return null;
  },
};
