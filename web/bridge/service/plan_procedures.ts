// The procedures of the You, plan, invite and organisation screens, and of
// the bots and weather sections: their inputs and answers.
import { z } from "zod";
import type { ProcedureDef } from "./procedures";

const query = <O>() => <I extends z.ZodType>(input: I): ProcedureDef<"query", I, O> => ({ kind: "query", input });
const mutation = <O>() => <I extends z.ZodType>(input: I): ProcedureDef<"mutation", I, O> => ({ kind: "mutation", input });
const id = z.string().min(1).max(200);
const seat = z.enum(["starter", "pro"]);

export interface StoreAnswer {
  billedBy: string;
  payingElsewhere: string | null;
  payingByCard: boolean;
  codeOpen: boolean;
  webTrial: { planId: string; days: number } | null;
}

export interface ChangePlanAnswer {
  kind: string;
  publishableKey?: string | null;
  clientSecret?: string | null;
  subscriptionId?: string | null;
}

export interface ReferralOfferAnswer {
  code: string;
  inviter: string;
  percent: number;
  months: number;
  stores: { payer: string; planId: string }[];
}

export type ReferralState =
  | { kind: "paying"; plan: string; since: Date | string }
  | { kind: "trial"; until?: Date | string | null }
  | { kind: "stopped" }
  | { kind: "none" };

export interface ReferralAnswer {
  code: string;
  deal: { offer: { percent: number; months: number } | null; commissionPercent: number; commissionMonths: number };
  totals: { earned: number; settled: number; held: number; currency: string } | null;
  people: { name: string; state: ReferralState; earned: { amount: number; currency: string }; monthsLeft: number }[];
}

export interface ProfileAnswer {
  me: { userId: string; name: string; email: string; image: string | null } | null;
  org: { name: string; active: boolean; role: string; seats: number; owner: string | null } | null;
  plan: { name: string } | null;
  failed: string[];
}

export interface OrganisationRecord {
  name: string;
  role: "owner" | "admin" | "member";
  owner: string | null;
  active: boolean;
  status: string | null;
  renewsAt: Date | string | null;
  seatPlanId: "starter" | "pro";
  vorn: { id: string; name: string } | null;
}

export interface MemberRecord {
  userId: string;
  name: string;
  email: string;
  role: "owner" | "admin" | "member";
  seatPlanId: "starter" | "pro";
}

export interface InviteRecord {
  id: string;
  email: string;
  seatPlanId: "starter" | "pro";
  role: "admin" | "member";
  expiresAt: Date | string;
}

export interface BotRecord {
  id: string;
  username: string;
  stands: string;
  groups: { about: string; title: string; state: "in" | "left" | "refused"; addedBy: string; kept: boolean }[];
}

export interface WeatherPlaceRecord {
  id: string;
  name: string;
  phone: boolean;
  area: string;
  now?: { temp: string | number; sky: string; rainSoon?: string | null } | null;
}

export interface FoundPlace {
  name: string;
  area: string;
  lat: number;
  lng: number;
  zone: string;
}

const vornScope = z.object({ vorn: id.optional() }).strict();

export const kBillingProcedures = {
  store: query<StoreAnswer>()(z.undefined()),
  changePlan: mutation<ChangePlanAnswer>()(z.object({ planId: id }).strict()),
  confirmPaid: mutation<null>()(z.object({ subscriptionId: id.nullable() }).strict()),
  cancelSubscription: mutation<null>()(z.undefined()),
};

export const kReferralProcedures = {
  offer: query<ReferralOfferAnswer | null>()(z.undefined()),
  mine: query<ReferralAnswer>()(z.object({ region: z.string().regex(/^[A-Z]{2}$/).optional() }).strict().optional()),
  invite: query<{ inviter: string; offer: { percent: number; months: number } | null } | null>()(
    z.object({ code: z.string().regex(/^[A-Z0-9]{6}$/) }).strict()),
  claim: mutation<{ ok: boolean; reason?: string | null; words?: string | null }>()(
    z.object({ code: z.string().regex(/^[A-Z0-9]{6}$/), cameBy: z.literal("code") }).strict()),
};


export const kOrganisationProcedures = {
  members: query<{ members: MemberRecord[] }>()(z.undefined()),
  invites: query<{ invites: InviteRecord[] }>()(z.undefined()),
  usage: query<{ tokens: number; callMinutes: number; computerMinutes: number }>()(z.undefined()),
  start: mutation<{ publishableKey?: string | null; clientSecret?: string | null }>()(
    z.object({ name: z.string().min(1).max(80), seatPlanId: seat }).strict()),
  confirmPaid: mutation<null>()(z.undefined()),
  invite: mutation<{ emailed: boolean; link: string }>()(
    z.object({ email: z.string().min(3).max(320), seatPlanId: seat, role: z.enum(["admin", "member"]) }).strict()),
  revokeInvite: mutation<null>()(z.object({ inviteId: id }).strict()),
  changeSeat: mutation<null>()(z.object({ userId: id, seatPlanId: seat }).strict()),
  setRole: mutation<null>()(z.object({ userId: id, role: z.enum(["admin", "member"]) }).strict()),
  handOver: mutation<null>()(z.object({ to: id }).strict()),
  remove: mutation<null>()(z.object({ userId: id }).strict()),
  leave: mutation<null>()(z.undefined()),
  windDown: mutation<null>()(z.undefined()),
  invitation: query<{ organisation: string; inviter: string | null; seatPlanId: "starter" | "pro"; refused: string | null } | null>()(
    z.object({ token: z.string().min(1).max(500) }).strict()),
  accept: mutation<{ personalPlan: string | null }>()(z.object({ token: z.string().min(1).max(500) }).strict()),
};

export const kBotsWeatherProcedures = {
  bots: query<{ bots: BotRecord[] }>()(vornScope.optional()),
  keep: mutation<null>()(z.object({ about: id, keep: z.boolean() }).strict()),
  botRemove: mutation<null>()(z.object({ bot: id, vorn: id.optional() }).strict()),
  botConnect: mutation<{ username: string }>()(z.object({ key: z.string().min(1).max(4000), vorn: id.optional() }).strict()),
  weather: query<{ places: WeatherPlaceRecord[]; max: number }>()(z.undefined()),
  weatherFind: query<{ found: FoundPlace[] }>()(z.object({ query: z.string().min(2).max(200) }).strict()),
  weatherAdd: mutation<null>()(z.union([
    z.object({ phone: z.literal(true), name: z.string().min(1).max(40).optional() }).strict(),
    z.object({ name: z.string().min(1).max(40), latitude: z.number().min(-90).max(90), longitude: z.number().min(-180).max(180),
      area: z.string().max(400), zone: z.string().max(100) }).strict(),
  ])),
  weatherRename: mutation<null>()(z.object({ place: id, name: z.string().min(1).max(40) }).strict()),
  weatherRemove: mutation<null>()(z.object({ place: id }).strict()),
};

