// The apps procedures the pages call (under `vorn.apps`): the list, the
// sign-in start, permissions, disconnecting, setup steps, apps added by
// address, the phone sign-in and the certificate steps.
import { z } from "zod";
import type { ProcedureDef } from "./procedures";
import type { AppsList, Org } from "../../main/apps/model";

const query = <O>() => <I extends z.ZodType>(input: I): ProcedureDef<"query", I, O> => ({ kind: "query", input });
const mutation = <O>() => <I extends z.ZodType>(input: I): ProcedureDef<"mutation", I, O> =>
  ({ kind: "mutation", input });

const id = z.string().min(1).max(200);
const keys = z.array(z.string().min(1).max(200)).max(200);
const url = z.string().min(1).max(2_000);
const vorn = id.optional();

/** A certificate file is small; its base64 text stays under 14 MB (files up to 10 MiB). */
export const kCertificateMostBytes = 10 * 1024 * 1024;

export interface PhoneAnswerWire { next: string; [field: string]: unknown }
export interface StepAnswer { done: boolean; title?: string; line?: string; qr?: string; link?: string }

const stepInput = z.object({ connection: id, connector: id, step: id, about: z.string().max(2_000) }).strict();

export const kAppsProcedures = {
  list: query<AppsList>()(z.object({ vorn }).strict().optional()),
  begin: mutation<{ link: string }>()(z.object({ org: id, permissions: keys, account: id.optional(), url: url.optional() }).strict()),
  update: mutation<{ orgs: Org[]; ask: string[] }>()(z.object({ org: id, account: id, on: keys, used: z.boolean().optional(), vorn }).strict()),
  disconnect: mutation<{ orgs: Org[]; open?: string }>()(z.object({ org: id, account: id }).strict()),
  things: query<{ left: number; steps: { id: string; title: string; line: string; waiting?: string; action?: string;
    done?: string; qr?: string; link?: string; things: { name: string; done: boolean }[] }[] }>()(
    z.object({ org: id, connector: id }).strict()),
  checkServer: mutation<{ credentials?: boolean; title?: string; redirect?: string; open?: boolean }>()(z.object({ url }).strict()),
  openServer: mutation<null>()(z.object({ url }).strict()),
  serverCredentials: mutation<null>()(z.object({ url, clientId: z.string().min(1).max(1_000),
    clientSecret: z.string().max(4_000).optional() }).strict()),
  phoneLink: mutation<PhoneAnswerWire>()(z.object({ org: id, permissions: keys }).strict()),
  phoneLinked: mutation<PhoneAnswerWire>()(z.object({ pending: z.string().min(1).max(2_000) }).strict()),
  phoneCode: mutation<PhoneAnswerWire>()(z.object({ org: id, phone: z.string().min(1).max(40), permissions: keys }).strict()),
  phoneEnter: mutation<PhoneAnswerWire>()(z.object({ pending: z.string().min(1).max(2_000),
    code: z.string().min(1).max(20).optional(), password: z.string().min(1).max(1_000).optional() }).strict()),
  phoneResend: mutation<PhoneAnswerWire>()(z.object({ pending: z.string().min(1).max(2_000) }).strict()),
  certificate: mutation<{ next?: string; why?: string }>()(z.object({ org: id, step: z.discriminatedUnion("kind", [
    z.object({ kind: z.literal("file"), file: id, name: z.string().max(500), data: z.string().min(1).max(14_000_000) }).strict(),
    z.object({ kind: z.literal("skip"), file: id }).strict(),
    z.object({ kind: z.literal("password"), file: id, password: z.string().min(1).max(1_000) }).strict(),
    z.object({ kind: z.literal("connect"), number: z.string().max(100).optional(), permissions: keys }).strict(),
    z.object({ kind: z.literal("over") }).strict(),
  ]) }).strict()),
  step: query<StepAnswer>()(stepInput),
  stepDone: mutation<null>()(stepInput),
} as const;
