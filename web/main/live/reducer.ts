// The turn reducer: the only writer of a conversation's turn state. A pure
// function of the state, one input and the time now, so the tables test it
// without a page.
import { validOutput, type OutputRecord } from "../conversation/outputs";
import type { CallEvent, HelloTurn, Message, TurnEvent } from "./schema";

export interface Step {
  text: string;
  past: string;
  pose?: string;
  note?: string;
  skill?: string;
  /** Milliseconds after the turn was first heard of. */
  at: number;
}

export type Piece = { kind: "text"; text: string } | { kind: "card"; at: number; name: string; outputs: OutputRecord[] | null };

export interface LiveCall {
  call: string;
  startedAt: string | number;
  from: string;
  lines: { by: "owner" | "vorn"; text: string }[];
  caption: { by: "owner" | "vorn"; text: string } | null;
  ended: { seconds: number; how: string; summary: string | null } | null;
}

interface TurnBody {
  id: string;
  messageId: string | null;
  seq: number;
  heardAt: number;
  steps: Step[];
  since: number;
  outputs: OutputRecord[];
  said: Message[];
  computer: unknown[];
  call: LiveCall | null;
  failed: boolean;
}

export type TurnState =
  | { kind: "idle"; passed: string | null }
  | ({ kind: "running"; text: string; before: Piece[] } & TurnBody)
  | ({ kind: "ended"; kept: string[] } & TurnBody);

export type Running = Extract<TurnState, { kind: "running" }>;
export type Ended = Extract<TurnState, { kind: "ended" }>;

export interface SnapshotStep {
  text: string;
  past?: string;
  pose?: string;
  note?: string;
  skill?: string;
}

export interface Snapshot {
  id: string;
  messageId: string | null;
  steps: SnapshotStep[];
}

export type TurnInput =
  | { kind: "event"; event: TurnEvent }
  | { kind: "hello"; turn: HelloTurn | null }
  | { kind: "snapshot"; turn: Snapshot | null }
  | { kind: "thread"; ids: ReadonlySet<string>; newest: number | null };

export const kIdle: TurnState = { kind: "idle", passed: null };

function fresh(id: string, now: number, messageId: string | null = null): Running {
  return { kind: "running", id, messageId, seq: 0, heardAt: now, steps: [], since: 0, text: "", before: [], outputs: [],
    said: [], computer: [], call: null, failed: false };
}

function addSaid(said: Message[], messages: Message[]): Message[] {
  const known = new Set(said.map((m) => m.id));
  const added = messages.filter((m) => {
    if (known.has(m.id)) return false;
    known.add(m.id);
    return true;
  });
  return added.length === 0 ? said : [...said, ...added];
}

function advanceCall(call: LiveCall | null, event: CallEvent): LiveCall | null {
  switch (event.phase) {
    case "live":
      return { call: event.call, startedAt: event.startedAt, from: event.from, lines: [], caption: null, ended: null };
    case "caption":
      return call && { ...call, caption: { by: event.by, text: event.text } };
    case "line":
      return call && { ...call, lines: [...call.lines, { by: event.by, text: event.text }],
        caption: call.caption?.by === event.by ? null : call.caption };
    case "ended":
      return call && { ...call, caption: null, ended: { seconds: event.seconds, how: event.how, summary: event.summary } };
  }
}

function apply(state: Running, event: TurnEvent, now: number): TurnState {
  const next: Running = { ...state, seq: event.seq };
  switch (event.type) {
    case "activity":
      next.steps = [...state.steps, { text: event.text, past: event.past, pose: event.pose, note: event.note,
        skill: event.skill, at: now - state.heardAt }];
      return next;
    case "note": {
      const at = state.steps.map((s) => s.text).lastIndexOf(event.of);
      if (at >= 0) next.steps = state.steps.map((s, i) => (i === at ? { ...s, note: event.note } : s));
      return next;
    }
    case "delta":
      next.text = state.text + event.text;
      return next;
    case "card": {
      if (event.filled === undefined || event.filled === null) {
        if (state.before.some((p) => p.kind === "card" && p.at === event.at)) return next;
        const pieces: Piece[] = state.text.trim() !== "" ? [{ kind: "text", text: state.text }] : [];
        next.before = [...state.before, ...pieces, { kind: "card", at: event.at, name: event.name, outputs: null }];
        next.text = "";
        return next;
      }
      const outputs = event.filled.map(validOutput).filter((o): o is OutputRecord => o !== null);
      next.before = state.before.map((p) => (p.kind === "card" && p.at === event.at ? { ...p, outputs } : p));
      return next;
    }
    case "output": {
      const output = validOutput(event.output);
      if (output) next.outputs = [...state.outputs, output];
      next.text = "";
      return next;
    }
    case "message":
      next.said = addSaid(state.said, [event.message]);
      if (event.message.source === "update") {
        next.text = "";
        next.before = state.before.filter((p) => p.kind === "card");
        next.since = state.steps.length;
      }
      return next;
    case "computer":
      next.computer = [...state.computer, event.event];
      return next;
    case "call":
      next.call = advanceCall(state.call, event.event);
      return next;
    case "error":
      next.failed = true;
      return next;
    case "storefront":
    case "ask":
      return next;
    case "done": {
      const kept = [...(event.inbound ? [event.inbound.id] : []), ...event.outbounds.map((m) => m.id)];
      const { text: _text, before: _before, ...body } = next;
      return { ...body, kind: "ended", said: addSaid(state.said, event.outbounds), kept };
    }
  }
}

function takeEvent(state: TurnState, event: TurnEvent, now: number): TurnState {
  if (state.kind === "idle") {
    if (event.turn === state.passed) return state;
    return apply(fresh(event.turn, now), event, now);
  }
  if (state.id !== event.turn) return apply(fresh(event.turn, now), event, now);
  if (state.kind === "ended" || event.seq <= state.seq) return state;
  return apply(state, event, now);
}

function end(state: Running): Ended {
  const { text: _text, before: _before, ...body } = state;
  return { ...body, kind: "ended", kept: [] };
}

function mergeSteps(held: Step[], steps: SnapshotStep[], heardAt: number, now: number): Step[] {
  return steps.map((step, at) => {
    const was = held[at];
    // A step keeps its time while its text is the one held; a changed or new step is stamped now.
    const keep = was !== undefined && was.text === step.text;
    return { text: step.text, past: step.past ?? "", pose: step.pose, note: step.note, skill: step.skill,
      at: keep ? was.at : now - heardAt };
  });
}

export function reduceTurn(state: TurnState, input: TurnInput, now: number): TurnState {
  switch (input.kind) {
    case "event":
      return takeEvent(state, input.event, now);
    case "hello": {
      const turn = input.turn;
      if (!turn) return state;
      if (state.kind !== "idle" && state.id === turn.id) {
        return state.messageId === turn.messageId ? state : { ...state, messageId: turn.messageId };
      }
      if (turn.running) return fresh(turn.id, now, turn.messageId);
      return { kind: "idle", passed: turn.id };
    }
    case "snapshot": {
      const turn = input.turn;
      if (!turn) return state.kind === "running" ? end(state) : state;
      if (state.kind !== "idle" && state.id === turn.id) {
        if (state.kind === "ended") return state;
        return { ...state, messageId: turn.messageId, steps: mergeSteps(state.steps, turn.steps, state.heardAt, now) };
      }
      if (state.kind === "idle" && state.passed === turn.id) return state;
      const started = fresh(turn.id, now, turn.messageId);
      return { ...started, steps: mergeSteps([], turn.steps, now, now) };
    }
    case "thread": {
      if (state.kind !== "ended") return state;
      const all = [...state.kept, ...state.said.map((m) => m.id)].every((id) => input.ids.has(id));
      const newestSaid = state.said.reduce<number | null>((most, m) => Math.max(most ?? -Infinity, m.recordedAt.getTime()), null);
      const older = newestSaid !== null && input.newest !== null && newestSaid < input.newest;
      return all || older ? { kind: "idle", passed: state.id } : state;
    }
  }
}
