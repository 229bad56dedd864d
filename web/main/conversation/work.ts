// Work groups: the steps, interim updates and computer asks of each stretch
// between the person's messages, in time order, attached to the replies they
// led to, with the kinds of work done; and the rows of a reply's trace.
import type { Message } from "../live/schema";

export interface RecordedStep {
  id: string;
  text: string;
  past: string;
  pose?: string;
  skill?: string;
  note?: string;
  /** The turn it was taken in, when known. */
  turn?: string;
  at: Date;
}

/** A computer ask heard while a turn ran: after how many of the turn's steps it came, and when. */
export interface TurnAsk {
  id: string;
  turn: string;
  after: number;
  at: Date;
}

export type Glyph = "search" | "computer" | "web" | "learning" | "shop" | "memory" | "messages";

const kComputerTools = new Set(["computer", "read_screen", "screenshot", "act", "mouse", "keyboard", "menu", "focus_window",
  "launch_app", "run_command", "read_file", "write_file", "list_files", "clipboard", "wait", "own_screen", "release_screen",
  "shell", "processes", "process_output", "process_stop", "files"]);

export function toolGlyph(name: string): Glyph | null {
  const last = name.split("__").at(-1)!;
  if (name === "web__search" || last === "search_web" || last === "browse" || last === "web") return "web";
  if (name === "system__output" || name === "system__stop" || name.startsWith("computer__") || kComputerTools.has(last)) return "computer";
  if (last === "lookup") return "shop";
  if (last === "recall") return "memory";
  if (last === "notify") return "messages";
  return null;
}

export function stepGlyph(pose: string | undefined): Glyph | null {
  switch (pose) {
    case "lookup": return "search";
    case "computer": case "starting": return "computer";
    case "reading": return "web";
    case "learning": return "learning";
    default: return null;
  }
}

export interface ToolCall {
  name: string;
  input: unknown;
  /** From the result that follows the call in the trace: its time and rows, a failure's text, the result as text. */
  facts: string[];
  error: string | null;
  inputText: string;
  result: string;
}

export function toolCalls(trace: unknown[] | null): ToolCall[] {
  if (!trace) return [];
  const calls: ToolCall[] = [];
  for (let at = 0; at < trace.length; at += 1) {
    const e = trace[at] as { type?: unknown; name?: unknown; input?: unknown } | null;
    if (!e || e.type !== "tool_call" || typeof e.name !== "string") continue;
    const next = trace[at + 1] as Record<string, unknown> | undefined;
    const result = next && typeof next === "object" && next.type === "tool_result" ? next : null;
    const row = toolRow(e as Record<string, unknown>, result);
    calls.push({ name: e.name, input: e.input, facts: row.facts, error: row.error, inputText: row.input, result: row.result });
  }
  return calls;
}

export interface GroupStep extends RecordedStep {
  calls: ToolCall[];
}

/** One row of a group, in time order. */
export type GroupItem =
  | { kind: "step"; step: GroupStep }
  | { kind: "update"; id: string; text: string }
  | { kind: "ask"; id: string };

export interface WorkGroup {
  key: string;
  reply: string | null;
  steps: GroupStep[];
  /** Its steps, updates and computer asks in time order. */
  items: GroupItem[];
  /** When the turn started, in milliseconds: what the steps' times count from. */
  startedAt: number;
  state: "folded" | "open" | "running";
  stepCount: number;
  kinds: Glyph[];
  workedMs: number;
}

/** Spreads a reply's tool calls over its steps, skipping "starting" and "learning" ones. */
export function spreadCalls(steps: RecordedStep[], calls: ToolCall[], at: Date): GroupStep[] {
  const grouped: GroupStep[] = steps.map((s) => ({ ...s, calls: [] }));
  if (calls.length === 0) return grouped;
  if (grouped.length === 0) {
    return calls.map((call, i) => ({ id: `call-${i}`, text: call.name, past: call.name, at, calls: [call] }));
  }
  const takers = grouped.filter((s) => s.pose !== "starting" && s.pose !== "learning");
  if (takers.length === 0) return grouped;
  calls.forEach((call, i) => { takers[Math.min(i, takers.length - 1)]!.calls.push(call); });
  return grouped;
}

function kindsOf(steps: GroupStep[], calls: ToolCall[], asked: boolean): Glyph[] {
  const kinds: Glyph[] = [];
  const add = (g: Glyph | null) => { if (g && !kinds.includes(g)) kinds.push(g); };
  if (steps.some((s) => s.pose === "learning")) add("learning");
  if (calls.length > 0) for (const call of calls) add(toolGlyph(call.name));
  else {
    for (const step of steps) {
      const glyph = stepGlyph(step.pose);
      if (glyph !== "search") add(glyph);
    }
    if (asked) add("computer");
  }
  return kinds;
}

/** Work in time order: the steps, and each ask just after the step of its turn it came after. */
type Entry = { kind: "step"; step: RecordedStep; at: Date } | { kind: "ask"; ask: TurnAsk; at: Date };

/** The most asks placed among a thread's steps (the rest are left out). */
export const kMaxTurnAsks = 200;

function placeAsks(sortedSteps: RecordedStep[], asks: readonly TurnAsk[]): Entry[] {
  const entries: Entry[] = sortedSteps.map((step) => ({ kind: "step", step, at: step.at }));
  for (const ask of asks.slice(0, kMaxTurnAsks)) {
    const ofTurn = ask.after > 0 ? entries.filter((e) => e.kind === "step" && e.step.turn === ask.turn) : [];
    const anchor = ofTurn.length > 0 ? ofTurn[Math.min(ask.after, ofTurn.length) - 1]! : null;
    let index: number;
    let at: Date;
    if (anchor) {
      index = entries.indexOf(anchor) + 1;
      while (index < entries.length && entries[index]!.kind === "ask") index += 1;
      at = anchor.at;
    } else {
      at = ask.at;
      index = entries.findIndex((e) => e.at.getTime() > at.getTime());
      if (index < 0) index = entries.length;
    }
    entries.splice(index, 0, { kind: "ask", ask, at });
  }
  return entries;
}

const stepsOf = (entries: Entry[]): RecordedStep[] => entries.flatMap((e) => (e.kind === "step" ? [e.step] : []));
const hasAsk = (entries: Entry[]) => entries.some((e) => e.kind === "ask");

/** The rows of entries, with each step as `spread` has it (calls-only steps of a reply after them). */
function itemsOf(entries: Entry[], spread: GroupStep[]): GroupItem[] {
  const byId = new Map(spread.map((s) => [s.id, s]));
  const items: GroupItem[] = entries.map((e) => (e.kind === "ask" ? { kind: "ask", id: e.ask.id }
    : { kind: "step", step: byId.get(e.step.id) ?? { ...e.step, calls: [] } }));
  const placed = new Set(entries.flatMap((e) => (e.kind === "step" ? [e.step.id] : [])));
  for (const step of spread) if (!placed.has(step.id)) items.push({ kind: "step", step });
  return items;
}

/**
 * The work groups of a thread, by the id of the message they are shown
 * before ("after:{id}" for the group shown after the newest update, "pending"
 * while the turn runs with no reply yet).
 *
 * A group's `key` names the stretch of work it holds, not where it is shown:
 * the steps after a message (the person's, or the reply before them) keep the
 * key `steps-from-{id}` while they run and once a reply folds them, so the
 * list keeps the same group on screen across the fold. A run folded before
 * an update is `steps-{update id}`.
 */
export function workGroups(messages: Message[], steps: RecordedStep[], running: boolean,
  asks: readonly TurnAsk[] = []): Map<string, WorkGroup> {
  const groups = new Map<string, WorkGroup>();
  const sortedSteps = placeAsks([...steps].sort((a, b) => a.at.getTime() - b.at.getTime()), asks);
  let stepAt = 0;
  let start = 0;
  while (start < messages.length || stepAt < sortedSteps.length) {
    // A stretch runs from one person's message to the next.
    let end = start + 1;
    while (end < messages.length && messages[end]!.direction !== "inbound") end += 1;
    const stretch = messages.slice(start, Math.min(end, messages.length));
    const nextPerson = messages[end]?.recordedAt.getTime() ?? Infinity;
    const opened = stretch[0]?.recordedAt.getTime() ?? -Infinity;
    const mine: Entry[] = [];
    while (stepAt < sortedSteps.length && sortedSteps[stepAt]!.at.getTime() < nextPerson) {
      if (sortedSteps[stepAt]!.at.getTime() >= opened || start === 0) mine.push(sortedSteps[stepAt]!);
      stepAt += 1;
    }
    const outbound = stretch.filter((m) => m.direction === "outbound");
    const replies = outbound.filter((m) => m.source !== "update");
    const updates = outbound.filter((m) => m.source === "update");
    // The turn's start: as recorded; else the person's message, unless an ask
    // came before the first step; else the first item.
    const first = mine[0];
    const recordedStart = stretch[0]?.turnStartedAt ? Date.parse(stretch[0].turnStartedAt) : NaN;
    const turnStart = Number.isFinite(recordedStart) ? recordedStart
      : stretch[0]?.direction === "inbound" && first?.kind !== "ask" ? opened
        : first?.at.getTime() ?? stretch.find((m) => m.direction === "outbound")?.recordedAt.getTime() ?? opened;
    let pendingSteps = mine;
    let lastUpdateAt = turnStart;
    // The message the work not yet attached to a reply follows.
    let from = stretch[0]?.id ?? "start";
    for (const reply of replies) {
      const until = reply.recordedAt.getTime();
      const taken = pendingSteps.filter((s) => s.at.getTime() <= until);
      pendingSteps = pendingSteps.filter((s) => s.at.getTime() > until);
      const before = updates.filter((u) => u.recordedAt.getTime() <= until && u.recordedAt.getTime() >= lastUpdateAt);
      // Each run of steps that ends at an update is folded before it.
      let rest = taken;
      let lastRun: WorkGroup | null = null;
      for (const update of before) {
        const run = rest.filter((s) => s.at <= update.recordedAt);
        rest = rest.filter((s) => s.at > update.recordedAt);
        if (run.length > 0) {
          const runSteps = stepsOf(run).map((s) => ({ ...s, calls: [] }));
          lastRun = { key: `steps-${update.id}`, reply: null, steps: runSteps, items: itemsOf(run, runSteps), startedAt: turnStart,
            state: "folded", stepCount: runSteps.length, kinds: kindsOf(runSteps, [], hasAsk(run)),
            workedMs: update.recordedAt.getTime() - lastUpdateAt };
          groups.set(update.id, lastRun);
        }
        lastUpdateAt = update.recordedAt.getTime();
      }
      const calls = toolCalls(reply.trace);
      if (rest.length > 0 || calls.length > 0) {
        const spread = spreadCalls(stepsOf(rest), calls, reply.recordedAt);
        const updateItems: GroupItem[] = before.map((u) => ({ kind: "update", id: u.id, text: u.text }));
        groups.set(reply.id, { key: `steps-from-${from}`, reply: reply.id, steps: spread,
          items: [...updateItems, ...itemsOf(rest, spread)], startedAt: turnStart,
          state: reply.failed ? "open" : "folded", stepCount: spread.length, kinds: kindsOf(spread, calls, hasAsk(rest)),
          workedMs: Math.max(0, until - turnStart - (lastUpdateAt - turnStart)) });
      } else if (lastRun) {
        // All of this work went before updates: the last run is what ran last.
        lastRun.key = `steps-from-${from}`;
      }
      from = reply.id;
    }
    if (pendingSteps.length > 0) {
      const spread = stepsOf(pendingSteps).map((s) => ({ ...s, calls: [] }));
      const newestUpdate = updates.at(-1);
      const key = running && replies.length === 0 ? "pending" : newestUpdate ? `after:${newestUpdate.id}` : "pending";
      groups.set(key, { key: `steps-from-${from}`, reply: null, steps: spread, items: itemsOf(pendingSteps, spread), startedAt: turnStart,
        state: key === "pending" && running ? "running" : "open",
        stepCount: spread.length, kinds: kindsOf(spread, [], hasAsk(pendingSteps)), workedMs: 0 });
    }
    if (end >= messages.length) break;
    start = end;
  }
  return groups;
}

export type TraceRow =
  | { kind: "thinking"; text: string }
  | { kind: "raw"; label: string; text: string }
  | { kind: "note"; text: string }
  | { kind: "tool"; name: string; facts: string[]; error: string | null; input: string; result: string };

function resultText(data: unknown): string {
  if (data === undefined || data === null) return "(no result)";
  if (typeof data === "string") return data;
  const record = data as { truncated?: unknown; preview?: unknown };
  if (record && typeof record === "object" && record.truncated === true) {
    return `… truncated (server-side cap) …\n${typeof record.preview === "string" ? record.preview : JSON.stringify(record.preview, null, 2)}`;
  }
  return JSON.stringify(data, null, 2);
}

/** A tool call with the result that follows it, as a trace row. */
function toolRow(e: Record<string, unknown>, result: Record<string, unknown> | null): Extract<TraceRow, { kind: "tool" }> {
  const facts: string[] = [];
  if (typeof result?.ms === "number") facts.push(`${result.ms} ms`);
  if (typeof result?.rowCount === "number") facts.push(result.rowCount === 1 ? "1 row" : `${result.rowCount} rows`);
  const input = e.input as { sql?: unknown } | undefined;
  const data = result?.data as { error?: unknown } | undefined;
  return { kind: "tool", name: String(e.name ?? ""), facts,
    error: result && result.ok === false ? (data && typeof data === "object" && data.error !== undefined ? String(data.error) : "error") : null,
    input: typeof input?.sql === "string" ? input.sql : JSON.stringify(e.input ?? null),
    result: resultText(result?.data) };
}

export function readTrace(trace: unknown[] | null): TraceRow[] {
  if (!trace) return [];
  const rows: TraceRow[] = [];
  const raws = trace.filter((e) => (e as { type?: unknown })?.type === "raw").length;
  let rawSeen = 0;
  for (let at = 0; at < trace.length; at += 1) {
    const e = trace[at] as Record<string, unknown> | null;
    if (!e || typeof e !== "object") continue;
    switch (e.type) {
      case "thinking": rows.push({ kind: "thinking", text: String(e.text ?? "") }); break;
      case "raw":
        rawSeen += 1;
        if (rawSeen < raws) rows.push({ kind: "raw", label: "raw (dropped)", text: String(e.text ?? "") });
        break;
      case "model": rows.push({ kind: "note", text: `model: ${String(e.ms)} ms` }); break;
      case "stop": if (e.reason !== "end_turn") rows.push({ kind: "note", text: `stop: ${String(e.reason)}` }); break;
      case "tool_call": {
        const next = trace[at + 1] as Record<string, unknown> | undefined;
        const result = next && next.type === "tool_result" ? next : null;
        if (result) at += 1;
        rows.push(toolRow(e, result));
        break;
      }
      default: break;
    }
  }
  return rows;
}
