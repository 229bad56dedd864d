// The vault item procedures the pages call (under `vorn.apps`): adding one
// item or a batch, changing, removing, and the use rule. The inputs are
// checked as the service checks them.
import { z } from "zod";
import type { ProcedureDef } from "./procedures";

const mutation = <O>() => <I extends z.ZodType>(input: I): ProcedureDef<"mutation", I, O> =>
  ({ kind: "mutation", input });

export const kItemId = z.string().regex(/^vi_[A-Za-z0-9_-]{16,64}$/);
export const kWayId = z.string().regex(/^vw_[A-Za-z0-9_-]{16,64}$/);
const fieldName = z.string().regex(/^[a-z][a-z0-9_]{0,23}$/);
const fieldNames = z.array(fieldName).min(1).max(12);
const faceValue = z.string().min(1).max(80);
const face = z.object({ brand: faceValue, last4: faceValue, expiry: faceValue, name: faceValue, username: faceValue, site: faceValue })
  .partial().strict();
const payload = z.string().startsWith("vi1.").max(24_576);
const name = z.string().trim().min(1).max(60);

/** An item as `vaultAddItem` and `vaultAddItems` take it. */
export const kNewItem = z.object({
  id: kItemId,
  kind: z.enum(["sign-in", "card", "secret", "passkey"]),
  name,
  places: z.array(z.object({ kind: z.literal("web"), site: z.string().min(1).max(300) }).strict()).max(10),
  fields: fieldNames,
  face: face.optional(),
  payload,
}).strict();

export type NewItemInput = z.infer<typeof kNewItem>;

export const kItemChange = z.object({
  item: kItemId,
  name: name.optional(),
  fields: fieldNames.optional(),
  face: face.optional(),
  payload: payload.optional(),
}).strict();

export type ItemChangeInput = z.infer<typeof kItemChange>;

/** The service's refusal of a new item past its shape, or null. */
export function newItemProblem(item: NewItemInput): string | null {
  return new Set(item.fields).size === item.fields.length ? null : "A field is there twice.";
}

/** The service's refusal of a change past its shape, or null. */
export function itemChangeProblem(change: ItemChangeInput): string | null {
  if (change.fields !== undefined && new Set(change.fields).size !== change.fields.length) return "A field is there twice.";
  if ((change.fields === undefined) !== (change.payload === undefined)) return "New values come with their fields.";
  if (change.face !== undefined && change.payload === undefined) return "An item's face changes with its values.";
  if (change.name === undefined && change.payload === undefined) return "Nothing about it changed.";
  return null;
}

export const kVaultItemProcedures = {
  vaultAddItem: mutation<null>()(kNewItem),
  vaultAddItems: mutation<null>()(z.object({ items: z.array(kNewItem).min(1).max(100) }).strict()),
  vaultUpdateItem: mutation<null>()(kItemChange),
  vaultRemoveItem: mutation<null>()(z.object({ item: kItemId }).strict()),
  vaultSetRule: mutation<null>()(z.discriminatedUnion("rule", [
    z.object({ item: kItemId, rule: z.literal("ask") }).strict(),
    z.object({ item: kItemId, rule: z.literal("dont-ask"), by: kWayId }).strict(),
  ])),
} as const;
