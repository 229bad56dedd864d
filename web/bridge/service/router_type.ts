// The service's router as a type, read off the procedure table; the client
// imports only this type, never the server package's code.
import type { TRPCBuiltRouter, TRPCDefaultErrorShape, TRPCMutationProcedure, TRPCQueryProcedure } from "@trpc/server";
import type { z } from "zod";
import type { kProcedures, ProcedureDef } from "./procedures";

type Procedure<P> =
  P extends ProcedureDef<"query", infer I, infer O> ? TRPCQueryProcedure<{ input: z.input<I>; output: O; meta: object }>
  : P extends ProcedureDef<"mutation", infer I, infer O> ? TRPCMutationProcedure<{ input: z.input<I>; output: O; meta: object }>
  : never;

type Routes<T> = {
  [K in keyof T]: T[K] extends ProcedureDef<"query" | "mutation", z.ZodType, unknown> ? Procedure<T[K]> : Routes<T[K]>;
};

export type ServiceRouter = TRPCBuiltRouter<{
  ctx: object;
  meta: object;
  errorShape: TRPCDefaultErrorShape;
  transformer: true;
}, Routes<typeof kProcedures>>;
