// The vault procedures the pages call (under `vorn.apps`), with the inputs
// as the service checks them. The service stores and hands back only sealed
// records.
import { z } from "zod";
import type { ProcedureDef } from "./procedures";
import type { VaultPage } from "../../main/vault/crypto";

const query = <O>() => <I extends z.ZodType>(input: I): ProcedureDef<"query", I, O> => ({ kind: "query", input });
const mutation = <O>() => <I extends z.ZodType>(input: I): ProcedureDef<"mutation", I, O> =>
  ({ kind: "mutation", input });

export const kWayId = z.string().regex(/^vw_[A-Za-z0-9_-]{16,64}$/);
export const kItemId = z.string().regex(/^vi_[A-Za-z0-9_-]{16,64}$/);
const label = z.string().trim().min(1).max(60);

export const kWrappedMessage = "The vault key isn't wrapped as this way in keeps it.";
export const kAddingReplacesMessage = "A device being added takes no other's place.";

const wayInput = z.object({
  id: kWayId,
  kind: z.enum(["passkey", "device", "recovery", "adding"]),
  label,
  wrapped: z.string().max(2048),
  credential: z.string().min(1).max(1024).optional(),
  replaces: kWayId.optional(),
}).strict().superRefine((way, context) => {
  const adding = way.kind === "adding";
  const fits = adding ? way.wrapped.startsWith("vs1.") || way.wrapped.startsWith("vs2.")
    : way.wrapped.startsWith("vk1.") && way.wrapped.length <= 256;
  if (!fits) context.addIssue({ code: "custom", message: kWrappedMessage, path: ["wrapped"] });
  if (adding && way.replaces !== undefined) context.addIssue({ code: "custom", message: kAddingReplacesMessage, path: ["replaces"] });
});

export const kVaultProcedures = {
  vault: query<VaultPage>()(z.undefined()),
  vaultAddWay: mutation<null>()(wayInput),
  vaultRotate: mutation<null>()(z.object({
    items: z.array(z.object({ id: kItemId, payload: z.string().startsWith("vi1.").max(24576) }).strict()).max(5000),
    ways: z.array(z.object({
      id: kWayId,
      wrapped: z.string().startsWith("vk1.").max(256),
      kind: z.literal("recovery").optional(),
      label: label.optional(),
    }).strict()).min(1).max(21),
    removed: z.array(kWayId).max(20),
  }).strict()),
  vaultReset: mutation<null>()(z.undefined()),
} as const;
