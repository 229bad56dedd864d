// Every procedure the pages call on the service, by the service's names:
// its kind, the `zod` schema of its input and the type of its answer. The
// client's types come from this table, and the stand-in service serves
// exactly these names (a unit test holds the two together). A screen that
// calls a new procedure adds it here.
import { z } from "zod";
import {
  kBillingProcedures, kBotsWeatherProcedures, kOrganisationProcedures, kReferralProcedures,
  type OrganisationRecord, type ProfileAnswer,
} from "./plan_procedures";
import { kAppsProcedures } from "./apps_procedures";
import { kVaultProcedures } from "./vault_procedures";
import { kVaultItemProcedures } from "./vault_item_procedures";
import type { BrokenWay, Cue, Note, Running } from "../../main/vorns/knowledge";

/** A procedure's entry: its kind, its input schema and, as a type only, its answer. */
export interface ProcedureDef<K extends "query" | "mutation", I extends z.ZodType, O> {
  kind: K;
  input: I;
  /** Never set: carries the answer's type. */
  output?: O;
}

const query = <O>() => <I extends z.ZodType>(input: I): ProcedureDef<"query", I, O> => ({ kind: "query", input });
const mutation = <O>() => <I extends z.ZodType>(input: I): ProcedureDef<"mutation", I, O> =>
  ({ kind: "mutation", input });

/** A Vorn as the pages read it. */
export interface VornRecord {
  id: string;
  name: string;
  main: boolean;
  paused: boolean;
  organisation: { name: string } | null;
}

export interface VornsAnswer {
  vorns: VornRecord[];
  make?: "yes" | "mega" | "full";
}

export interface ScheduleNext {
  kind: "at" | "on_start" | "never" | "unknown";
  at?: Date;
}

export interface TaskRecord {
  id: string;
  title: string;
  line: string;
  state: "needs_you" | "running" | "scheduled" | "done" | "stopped";
  at: Date;
  startedAt: Date;
  unread?: boolean;
  about?: string;
  result?: string;
  computerId?: string;
  schedules?: { origin: string; line: string; next: ScheduleNext }[];
}

export interface AccountMe {
  userId: string;
  name: string;
  email: string;
  image: string | null;
}

export interface UploadAnswer {
  uploadUrl: string;
  headers: Record<string, string>;
  key: string;
}

export interface PlanRecord {
  id: string;
  name: string;
  monthlyPriceCents?: number;
  slot?: number | null;
  currency?: string;
  limits?: { callMinutes?: number | null; computerMinutes?: number | null } | null;
  contactSales?: boolean;
  computerHours?: number | null;
}

/** The optional Vorn a procedure is scoped to; none is the main Vorn. */
const scope = z.object({ vorn: z.string().optional() }).strict();
const id = z.string().min(1).max(200);
/** A conversation's scope: none (the main chat), a Vorn's, or a task's thread. */
const conversation = z.object({ vorn: id.optional(), task: id.optional() }).strict();

/** A message as thread pages carry it; times are read into dates by the page. */
export interface ServiceMessage {
  id: string;
  direction: "inbound" | "outbound";
  source?: string;
  text?: string;
  output?: unknown;
  trace?: unknown[] | null;
  hasImage?: boolean;
  failed?: boolean;
  imageUrl?: string | null;
  recordedAt: string | Date;
  files?: unknown[];
  turn?: string;
  turnStartedAt?: string;
}

export interface ThreadAnswer {
  messages: ServiceMessage[];
  moments: { id: string; task: string; kind: string; title: string; at: string }[];
  resolutions: Record<string, unknown>;
  steps: { id: string; turn: string; text: string; past: string; pose: string; skill?: string; note?: string; recordedAt: string }[];
  nextCursor: string | null;
  cut?: boolean;
}

export interface QueuedMessage {
  id: string;
  text: string;
  hasImage: boolean;
  files: unknown[];
  createdAt: Date | string;
}

const sentFile = z.object({ key: id, name: z.string().max(500), mediaType: z.string().max(200), bytes: z.number().int().nonnegative() }).strict();
const name = z.string().min(1).max(500);

export interface DeviceRecord {
  id: string;
  useAllowed: boolean;
  name?: string;
  kind?: "cloud" | "personal";
  platform?: "macos" | "windows" | "linux" | "androidtv" | "ios" | "android";
  state?: "new" | "awake" | "asleep" | "put away" | "online" | "offline";
  online?: boolean;
}

/** A Vorn's profile: what it can use and what it keeps, and the parts the service couldn't read. */
export interface VornProfile {
  apps: { orgs: { id?: string; title: string; icon?: string; accounts: { id?: string; email?: string; signInAgain?: boolean; stepsLeft?: boolean }[];
    connections: unknown[] }[] };
  computers: { id: string; name: string }[];
  notes: unknown[];
  watches: Cue[];
  failed: string[];
}

export interface OrganisationMember {
  userId: string;
  name: string;
  email: string;
  role: "owner" | "admin" | "member";
}

export interface NotesAnswer { notes: Note[]; broken: BrokenWay[] }
export interface WatchesAnswer { watches: Cue[]; running: Running[] }
export interface VornDevice { id: string; name: string; used: boolean }

export interface DeviceState {
  computers: DeviceRecord[];
}

export interface InternetRecord {
  choice: "fleet" | "router" | "computer";
  via?: string | null;
  router: boolean;
  state?: { using: string; why?: string; since?: Date | string } | null;
  options: { id: string; name: string; platform: string }[];
}

/** Where a file is: on Vorn's computer by path, or in the person's storage by key. */
const fileSource = z.union([
  z.object({ from: z.literal("computer"), path: z.string().min(1).max(4_096) }).strict(),
  z.object({ from: z.literal("storage"), key: z.string().min(1).max(1_024) }).strict(),
]);

export interface ShareRecord {
  id: string;
  key?: string;
  name?: string;
  url: string;
  until: Date | string | null;
  ended?: string;
}

export const kProcedures = {
  app: {
    account: {
      me: query<AccountMe>()(z.undefined()),
    },
  },
  vorn: {
    vorns: query<VornsAnswer>()(z.undefined()),
    tasks: query<{ tasks: TaskRecord[] }>()(scope.extend({ scheduled: z.boolean().optional() }).strict().optional()),
    removeTask: mutation<null>()(z.object({ id, vorn: id.optional() }).strict()),
    taskSummary: query<{ summary: { at: Date; outputs: unknown[] } | null }>()(z.object({ task: id, vorn: id.optional() }).strict()),
    taskSeen: mutation<null>()(z.object({ task: id, upTo: z.date() }).strict()),
    callLines: query<{ lines: { who: "person" | "vorn"; text: string }[] }>()(z.object({ call: id }).strict()),
    rename: mutation<null>()(z.object({ name, vorn: id.optional() }).strict()),
    make: mutation<{ id: string }>()(z.object({ name }).strict()),
    stopVorn: mutation<null>()(z.object({ vorn: id }).strict()),
    // One procedure for two screens: a Vorn's page reads what it can use and
    // keeps, the You screen the account's head; the service answers both.
    profile: query<VornProfile & ProfileAnswer>()(scope.optional()),
    notes: query<NotesAnswer>()(z.undefined()),
    noteWrong: mutation<NotesAnswer>()(z.object({ name }).strict()),
    watches: query<WatchesAnswer>()(z.undefined()),
    watchStop: mutation<WatchesAnswer>()(z.object({ id }).strict()),
    watchRunningStop: mutation<WatchesAnswer>()(z.object({ origin: id }).strict()),
    vornDevices: query<{ devices: VornDevice[] }>()(z.object({ vorn: id }).strict()),
    giveDevice: mutation<{ devices: VornDevice[] }>()(z.object({ vorn: id, device: id, used: z.boolean() }).strict()),
    seen: mutation<null>()(z.object({ upTo: z.date() }).strict()),
    ask: query<Record<string, unknown>>()(z.object({ id }).strict()),
    seenAt: query<{ seenAt: Date | null }>()(z.undefined()),
    thread: query<ThreadAnswer>()(conversation.extend({
      limit: z.number().int().min(1).max(100),
      since: id.optional(),
      cursor: z.string().min(1).max(500).optional(),
    }).strict()),
    queued: query<{ queued: QueuedMessage[] }>()(conversation.optional()),
    send: mutation<{ status: string; turn?: string }>()(conversation.extend({
      id,
      text: z.string().max(100_000).optional(),
      files: z.array(sentFile).max(10).optional(),
      mentions: z.array(z.unknown()).max(100).optional(),
      open: z.unknown().optional(),
    }).strict()),
    retry: mutation<{ status: string; turn?: string }>()(conversation.extend({ ids: z.array(id).min(1).max(100) }).strict()),
    pickUp: mutation<{ status: string; turn?: string }>()(conversation.optional()),
    stop: mutation<{ withdrawn: QueuedMessage[] }>()(conversation.optional()),
    unqueue: mutation<{ withdrawn: QueuedMessage | null }>()(z.object({ id, vorn: id.optional() }).strict()),
    running: query<{ turn: { id: string; messageId: string | null; steps: { text: string; past?: string; pose?: string }[] } | null }>()(
      conversation.optional()),
    watch: mutation<{ url: string; protocols: string[] }>()(z.object({ vorn: id.optional() }).strict().optional()),
    upload: mutation<UploadAnswer>()(z.object({
      name,
      mediaType: z.string().min(1).max(200),
      bytes: z.number().int().nonnegative(),
      width: z.number().int().positive().optional(),
      height: z.number().int().positive().optional(),
    }).strict()),
    devices: {
      state: query<DeviceState>()(z.undefined()),
      setUse: mutation<DeviceState>()(z.object({ id, allowed: z.boolean() }).strict()),
      setShare: mutation<DeviceState>()(z.object({ id, on: z.boolean() }).strict()),
      internet: query<InternetRecord>()(z.object({ id }).strict()),
      setInternet: mutation<InternetRecord>()(z.object({
        id, choice: z.enum(["fleet", "router", "computer"]), via: id.optional(), profile: z.string().max(65_536).optional(),
      }).strict()),
      claim: mutation<{ computerId: string }>()(z.object({ code: z.string().min(1).max(16) }).strict()),
      rename: mutation<null>()(z.object({ id, name: z.string().min(1).max(80) }).strict()),
    },
    computer: {
      inUse: query<{ screen?: boolean; windows?: { id: string }[] }>()(z.object({ id }).strict()),
      screen: mutation<{ url: string; expiresAt: Date | string }>()(z.object({ id }).strict()),
      wake: mutation<null>()(z.object({ id }).strict()),
    },
    files: {
      list: query<{ items: unknown[]; next?: string }>()(z.object({
        source: fileSource, cursor: z.string().max(1_000).nullish(), direction: z.enum(["forward", "backward"]).optional(),
      }).strict()),
      thumbnail: query<{ url: string }>()(z.object({ source: fileSource }).strict()),
      download: mutation<{ url: string; name: string }>()(z.object({ source: fileSource, name: name.optional() }).strict()),
      share: mutation<ShareRecord>()(z.object({ key: z.string().min(1).max(1_024), name, length: z.enum(["day", "week", "month", "always"]) }).strict()),
      stopShare: mutation<null>()(z.object({ id }).strict()),
      shares: query<{ open: ShareRecord[]; ended: ShareRecord[] }>()(z.undefined()),
    },
    apps: { ...kAppsProcedures, ...kBotsWeatherProcedures, ...kVaultProcedures,
      ...kVaultItemProcedures },
    asks: {
      alerts: query<{ alerts: string[] }>()(scope.optional()),
      pile: query<{ asks: unknown[] }>()(z.object({ vorn: id.optional(), thread: id.optional() }).strict().optional()),
      answer: mutation<{ status: string; recorded: boolean; error?: string | null }>()(z.object({
        id, value: z.unknown(), surface: z.literal("web"), vorn: id.optional() }).strict()),
      seen: mutation<null>()(z.object({ ids: z.array(id).min(1).max(200), vorn: id.optional() }).strict()),
    },
    billing: {
      listPlans: query<{ plans: PlanRecord[] }>()(z.undefined()),
      ...kBillingProcedures,
    },
    organisation: {
      mine: query<OrganisationRecord | null>()(z.undefined()),
      ...kOrganisationProcedures,
    },
    usage: {
      overview: query<{ comped: boolean; plan: PlanRecord | null; thisMonth?: { callMinutes: number; computerMinutes: number } }>()(z.undefined()),
    },
    referral: kReferralProcedures,
  },
} as const;

/** A procedure's dotted name with its entry, in the table's order. */
export function procedureList(): { name: string; def: ProcedureDef<"query" | "mutation", z.ZodType, unknown> }[] {
  const found: { name: string; def: ProcedureDef<"query" | "mutation", z.ZodType, unknown> }[] = [];
  const walk = (node: object, prefix: string) => {
    for (const [key, value] of Object.entries(node)) {
      const path = prefix === "" ? key : `${prefix}.${key}`;
      if (value !== null && typeof value === "object" && "kind" in value && "input" in value) {
        found.push({ name: path, def: value as ProcedureDef<"query" | "mutation", z.ZodType, unknown> });
      } else {
        walk(value as object, path);
      }
    }
  };
  walk(kProcedures, "");
  return found;
}
