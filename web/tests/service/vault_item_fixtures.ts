// The stand-in's vault items, kept per scenario: adding one or a batch,
// changing, removing and the use rule, each checked as the service checks it
// (past the input's shape) and refused with the service's texts. A batch is
// added whole or not at all. The items live in the scenario's vault page.
import { TRPCError } from "@trpc/server";
import {
  itemChangeProblem, newItemProblem, type ItemChangeInput, type NewItemInput,
} from "../../bridge/service/vault_item_procedures";
import type { FixtureCall, FixtureState } from "./fixtures";
import { vaultOf } from "./vault_fixtures";

export interface StandInItem extends NewItemInput {
  face: Record<string, string>;
  rule?: "ask" | "dont-ask";
  ruleBy?: string | null;
  createdAt: string;
  usedAt: string | null;
}

export interface VaultItemsState {
  items: StandInItem[];
  /** The most items the vault holds. */
  most: number;
}

/** The scenario vault's items and its limit, read and written through its page. */
export function vaultItemsState(state: FixtureState): VaultItemsState {
  const page = vaultOf(state);
  return {
    get items() { return page.items as unknown as StandInItem[]; },
    set items(next: StandInItem[]) { page.items = next as never; },
    get most() { return page.max.items; },
    set most(n: number) { page.max.items = n; },
  };
}

const bad = (message: string) => new TRPCError({ code: "BAD_REQUEST", message });
export const kFull = "Your vault is full.";
export const kGone = "That isn't in your vault any more.";
export const kThere = "That item is already in your vault.";

function added(item: NewItemInput): StandInItem {
  return { ...item, face: item.face ?? {}, ruleBy: null, createdAt: new Date().toISOString(), usedAt: null };
}

function checkAll(vault: VaultItemsState, items: NewItemInput[]): void {
  const ids = new Set(vault.items.map((i) => i.id));
  for (const item of items) {
    const problem = newItemProblem(item);
    if (problem) throw bad(problem);
    if (ids.has(item.id)) throw bad(kThere);
    ids.add(item.id);
  }
  if (vault.items.length + items.length > vault.most) throw bad(kFull);
}

const found = (vault: VaultItemsState, id: unknown) => {
  const item = vault.items.find((i) => i.id === id);
  if (!item) throw bad(kGone);
  return item;
};

export const vaultItemFixtures: Record<string, unknown> = {
  "vorn.apps.vaultAddItem": (call: FixtureCall) => {
    const vault = vaultItemsState(call.state);
    const item = call.input as unknown as NewItemInput;
    checkAll(vault, [item]);
    vault.items.push(added(item));
    return null;
  },
  "vorn.apps.vaultAddItems": (call: FixtureCall) => {
    const vault = vaultItemsState(call.state);
    const { items } = call.input as unknown as { items: NewItemInput[] };
    checkAll(vault, items);
    vault.items.push(...items.map(added));
    return null;
  },
  "vorn.apps.vaultUpdateItem": (call: FixtureCall) => {
    const vault = vaultItemsState(call.state);
    const change = call.input as unknown as ItemChangeInput;
    const problem = itemChangeProblem(change);
    if (problem) throw bad(problem);
    const item = found(vault, change.item);
    if (change.name !== undefined) item.name = change.name;
    if (change.payload !== undefined) {
      item.payload = change.payload;
      item.fields = change.fields!;
      item.face = change.face ?? {};
    }
    return null;
  },
  "vorn.apps.vaultRemoveItem": (call: FixtureCall) => {
    const vault = vaultItemsState(call.state);
    const item = found(vault, call.input?.item);
    vault.items = vault.items.filter((i) => i !== item);
    return null;
  },
  "vorn.apps.vaultSetRule": (call: FixtureCall) => {
    const vault = vaultItemsState(call.state);
    const { item: id, rule, by } = call.input as { item: string; rule: "ask" | "dont-ask"; by?: string };
    const item = found(vault, id);
    item.rule = rule;
    item.ruleBy = rule === "dont-ask" ? by! : null;
    return null;
  },
};
