// The stand-in service's fixture answers, by procedure: each scenario starts
// from a copy of these and the control object replaces them. A function
// answers from the scenario's state and the call's input.
import type { ServiceMessage, ThreadAnswer } from "../../bridge/service/procedures";
import { kPlansEur, planFixtures } from "./plan_fixtures";
import { appsFixtures } from "./apps_fixtures";
import { deviceFileFixtures } from "./device_file_fixtures";
import { vaultFixtures } from "./vault_fixtures";
import { vaultItemFixtures } from "./vault_item_fixtures";

export interface FixtureState {
  thread: ServiceMessage[];
  /** The next head page asked since a point answers `cut`. */
  cutNext: boolean;
  queued: { id: string; text: string; hasImage: boolean; files: unknown[]; createdAt: string }[];
  running: { id: string; messageId: string | null; steps: { text: string }[] } | null;
  sent: unknown[];
}

export interface FixtureCall {
  state: FixtureState;
  input: Record<string, unknown> | undefined;
  host: string;
}

/** A thread of `n` messages, person and Vorn in turn, a minute apart from 09:00 UTC. */
export function fixtureThread(n: number, start = Date.parse("2026-12-28T09:00:00.000Z")): ServiceMessage[] {
  return Array.from({ length: n }, (_, at) => ({
    id: `m${at}`, direction: at % 2 === 0 ? "inbound" : "outbound", source: at % 2 === 0 ? "owner" : "reply",
    text: `message ${at}`, output: null, trace: null, hasImage: false, failed: false, imageUrl: null,
    recordedAt: new Date(start + at * 60_000).toISOString(),
  }));
}

function threadPage({ state, input }: FixtureCall): ThreadAnswer {
  const all = state.thread;
  const limit = Number(input?.limit ?? 30);
  const page = (messages: ServiceMessage[], olderLeft: boolean, cut = false): ThreadAnswer => ({
    messages, moments: [], resolutions: {}, steps: [], nextCursor: olderLeft && messages[0] ? messages[0].id : null,
    ...(cut ? { cut: true } : {}),
  });
  if (typeof input?.cursor === "string") {
    const end = all.findIndex((m) => m.id === input.cursor);
    const before = end < 0 ? [] : all.slice(0, end);
    return page(before.slice(-limit), before.length > limit);
  }
  if (typeof input?.since === "string") {
    const from = all.findIndex((m) => m.id === input.since);
    if (state.cutNext || from < 0) {
      state.cutNext = false;
      return page(all.slice(-limit), all.length > limit, true);
    }
    return page(all.slice(from, from + limit), from > 0);
  }
  return page(all.slice(-limit), all.length > limit);
}

export const defaultFixtures: Record<string, unknown> = {
  "app.account.me": { userId: "user-1", name: "Robin", email: "robin@example.com", image: null },
  "vorn.vorns": {
    vorns: [{ id: "v-main", name: "Vorn", main: true, paused: false, organisation: null }],
    make: "yes",
  },
  "vorn.tasks": {
    tasks: [{
      id: "t-1", title: "Weekly report", line: "writing the summary", state: "running",
      at: new Date("2026-12-01T09:30:00.000Z"), startedAt: new Date("2026-12-01T09:00:00.000Z"), unread: false,
    }],
  },
  "vorn.removeTask": null,
  "vorn.taskSummary": { summary: null },
  "vorn.taskSeen": null,
  "vorn.callLines": { lines: [] },
  "vorn.rename": null,
  "vorn.make": { id: "v-new" },
  "vorn.stopVorn": null,
  "vorn.profile": { apps: { orgs: [] }, computers: [], notes: [], watches: [], failed: [] },
  "vorn.notes": { notes: [], broken: [] },
  "vorn.noteWrong": { notes: [], broken: [] },
  "vorn.watches": { watches: [], running: [] },
  "vorn.watchStop": { watches: [], running: [] },
  "vorn.watchRunningStop": { watches: [], running: [] },
  "vorn.vornDevices": { devices: [] },
  "vorn.giveDevice": ({ input }: FixtureCall) => ({ devices: [{ id: String(input?.device), name: "Laptop", used: input?.used === true }] }),
  "vorn.asks.pile": { asks: [] },
  "vorn.asks.answer": { status: "resolved", recorded: true, error: null },
  "vorn.asks.seen": null,
  "vorn.organisation.members": { members: [] },
  "vorn.seen": null,
  "vorn.ask": ({ input }: FixtureCall) => ({ id: input?.id, status: "open", input: null, result: null, error: null }),
  "vorn.seenAt": { seenAt: new Date("2026-12-28T09:10:30.000Z") },
  "vorn.thread": threadPage,
  "vorn.queued": ({ state }: FixtureCall) => ({ queued: state.queued }),
  "vorn.send": ({ state, input }: FixtureCall) => {
    state.sent.push(input);
    if (!state.running) return { status: "started" };
    // While a turn runs the service queues the message.
    state.queued.push({ id: String(input?.id), text: String(input?.text ?? ""), hasImage: false, files: [],
      createdAt: new Date().toISOString() });
    return { status: "queued" };
  },
  "vorn.retry": { status: "started" },
  "vorn.pickUp": { status: "started" },
  "vorn.stop": ({ state }: FixtureCall) => {
    const withdrawn = state.queued;
    state.queued = [];
    return { withdrawn };
  },
  "vorn.unqueue": ({ state, input }: FixtureCall) => {
    const at = state.queued.findIndex((q) => q.id === input?.id);
    if (at < 0) return { withdrawn: null };
    return { withdrawn: state.queued.splice(at, 1)[0] };
  },
  "vorn.running": ({ state }: FixtureCall) => ({ turn: state.running }),
  "vorn.watch": ({ host }: FixtureCall) => ({ url: `ws://${host}/watch`, protocols: ["vorn.watch"] }),
  "vorn.upload": { uploadUrl: "https://storage.invalid/put/1", headers: { "content-type": "application/octet-stream" }, key: "up-1" },
  "vorn.devices.state": { computers: [{ id: "computer-1", useAllowed: true }] },
  "vorn.devices.setUse": { computers: [{ id: "computer-1", useAllowed: false }] },
  "vorn.devices.setShare": { computers: [{ id: "computer-1", useAllowed: true }] },
  ...appsFixtures,
  ...vaultFixtures,
  "vorn.asks.alerts": { alerts: [] },
  "vorn.billing.listPlans": kPlansEur,
  "vorn.organisation.mine": null,
  ...planFixtures,
  "vorn.usage.overview": { comped: false, plan: { id: "free", name: "Free" } },
  ...deviceFileFixtures,
  ...vaultItemFixtures,
};
