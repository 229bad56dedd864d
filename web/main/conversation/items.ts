// The display list of a conversation: task moments, day dividers, the "new"
// line, the person's messages and Vorn's replies by their outputs, work
// groups, the failed item, the "Today" sheet, the live turn's pieces and
// call, the queue.
import type { Message } from "../live/schema";
import type { LiveCall, TurnState } from "../live/reducer";
import type { QueuedMessage } from "../../bridge/service/procedures";
import { failedReplies, type Row } from "./rows";
import { dayLabel } from "./times";
import { validOutput, type OutputRecord } from "./outputs";
import type { WorkGroup } from "./work";

export interface Moment {
  id: string;
  task: string;
  kind: string;
  title: string;
  at: string;
}

export type Item =
  | { type: "day"; key: string; label: string }
  | { type: "new"; key: string; count: number }
  | { type: "task"; key: string; moments: Moment[] }
  | { type: "owner"; key: string; message: Message; failed: boolean }
  | { type: "reply"; key: string; message: Message; text: string; streaming?: boolean }
  | { type: "chips"; key: string; message: Message; chips: string[] }
  | { type: "ask"; key: string; message: Message; output: OutputRecord; resolution: unknown }
  | { type: "computer"; key: string; message: Message | null; ask: unknown }
  | { type: "output"; key: string; message: Message | null; output: OutputRecord }
  | { type: "call"; key: string; message: Message; output: OutputRecord }
  | { type: "view"; key: string; message: Message }
  | { type: "pending"; key: string; name: string }
  | { type: "steps"; key: string; group: WorkGroup; moments?: Moment[] }
  | { type: "failed"; key: string; ids: string[] }
  | { type: "sheet"; key: string; label: "Today" }
  | { type: "fresh"; key: string }
  | { type: "liveCall"; key: string; call: LiveCall }
  | { type: "working"; key: string; doing: string | null }
  | { type: "queued"; key: string; id: string; text: string; files: number; editable: boolean };

const kOutputItems = new Set(["cards", "table", "links", "chart", "files", "tasks", "needsPlan", "needsAccess", "needsConnection"]);
export const kSheetAfterMs = 2 * 3_600_000;

const localDay = (at: Date) => `${at.getFullYear()}-${at.getMonth()}-${at.getDate()}`;

export interface ItemsInput {
  rows: Row[];
  turn: TurnState;
  working: boolean;
  queued: QueuedMessage[];
  inFlight: ReadonlySet<string>;
  newLine: { at: string; count: number } | null;
  now: Date;
  groups?: Map<string, WorkGroup>;
  moments?: Moment[];
  resolutions?: Record<string, unknown>;
  /** The main chat: when it was opened or last came to the foreground. */
  mainChatSince?: Date | null;
}

const sameKind = (a: string, b: string) => a === b || ((a === "update" || a === "failed") && (b === "update" || b === "failed"));

/** Where each moment goes: the index of the message it stands before (rows.length: after the last). */
export function placeMoments(rows: Row[], moments: Moment[], working: boolean): Map<number, Moment[]> {
  const placed = new Map<number, Moment[]>();
  const sorted = [...moments].sort((a, b) => Date.parse(a.at) - Date.parse(b.at));
  for (const moment of sorted) {
    const time = Date.parse(moment.at);
    let at = rows.findIndex((r) => r.message.recordedAt.getTime() > time);
    if (at < 0) at = rows.length;
    if (moment.kind === "started" || moment.kind === "sent") {
      // Before the next reply or person's message, whichever comes first: just after the reply.
      const next = rows.findIndex((r, i) => i >= at);
      if (next >= 0 && rows[next]!.message.direction === "outbound") at = next + 1;
    } else if (moment.kind === "update" || moment.kind === "failed") {
      const reply = rows.findIndex((r, i) => i >= at && r.message.direction === "outbound");
      const person = rows.findIndex((r, i) => i >= at && r.message.direction === "inbound");
      if (reply < 0 ? !working : person >= 0 && person < reply) continue;
      at = reply < 0 ? rows.length : reply;
    }
    const here = placed.get(at) ?? [];
    const older = here.findIndex((m) => m.task === moment.task && sameKind(m.kind, moment.kind));
    if (older >= 0) here.splice(older, 1);
    here.push(moment);
    placed.set(at, here);
  }
  return placed;
}

export function displayItems(input: ItemsInput): Item[] {
  const { rows, turn, working, queued, inFlight, newLine, now, groups = new Map<string, WorkGroup>(), moments = [],
    resolutions = {}, mainChatSince = null } = input;
  const items: Item[] = [];
  const group = (at: string) => {
    const found = groups.get(at);
    if (found) items.push({ type: "steps", key: found.key, group: found });
  };
  const placed = placeMoments(rows, moments, working);
  const momentsAt = (at: number) => {
    const here = placed.get(at);
    if (here && here.length > 0) items.push({ type: "task", key: `task-${here[0]!.id}`, moments: here });
  };
  const newestReply = [...rows].reverse().find((r) => r.message.direction === "outbound" && !r.message.failed)?.message.id;
  let day: string | null = null;
  rows.forEach(({ message, local }, at) => {
    momentsAt(at);
    const today = localDay(message.recordedAt);
    if (today !== day) {
      day = today;
      items.push({ type: "day", key: `day-${message.id}`, label: dayLabel(message.recordedAt, now) });
    }
    if (newLine && newLine.at === message.id) items.push({ type: "new", key: "new", count: newLine.count });
    if (message.direction === "inbound") {
      items.push({ type: "owner", key: message.id, message, failed: local?.failed ?? message.failed });
      return;
    }
    if (message.failed) return;
    group(message.id);
    if (message.source === "update") {
      if (message.text.trim() !== "") items.push({ type: "reply", key: message.id, message, text: message.text });
      group(`after:${message.id}`);
      return;
    }
    const output = validOutput(message.output);
    const ask = output?.kind === "ask" ? (output.ask as { kind?: string; id?: string }) : null;
    if (ask?.kind === "computer") items.push({ type: "computer", key: message.id, message, ask });
    else if (ask) items.push({ type: "ask", key: message.id, message, output: output!, resolution: resolutions[ask.id ?? ""] ?? null });
    else if (output?.kind === "chips") {
      if (message.text.trim() !== "") items.push({ type: "reply", key: message.id, message, text: message.text });
      if (message.id === newestReply) items.push({ type: "chips", key: `chips-${message.id}`, message, chips: output.chips as string[] });
    } else if (!output || output.kind === "text") {
      if (message.text.trim() !== "") items.push({ type: "reply", key: message.id, message, text: message.text });
    } else if (kOutputItems.has(output.kind)) items.push({ type: "output", key: message.id, message, output });
    else if (output.kind === "call") items.push({ type: "call", key: message.id, message, output });
    else items.push({ type: "view", key: message.id, message });
  });
  const failed = failedReplies(rows);
  if (failed.length > 0 && !working) items.push({ type: "failed", key: "failed", ids: failed });
  const newest = rows.at(-1)?.message.recordedAt.getTime();
  if (mainChatSince && newest !== undefined && mainChatSince.getTime() - newest >= kSheetAfterMs) {
    items.push({ type: "sheet", key: "sheet", label: "Today" });
  }
  momentsAt(rows.length);

  const running = turn.kind === "running" ? turn : null;
  const call = turn.kind === "idle" ? null : turn.call;
  if (call && !call.ended) items.push({ type: "liveCall", key: `call-${call.call}`, call });
  const onlyCall = call !== null && !call.ended && running !== null && running.text === "" && running.before.length === 0
    && running.outputs.length === 0;
  if (working && !onlyCall) {
    group("pending");
    let shown = 0;
    for (const [at, piece] of (running?.before ?? []).entries()) {
      if (piece.kind === "text") {
        items.push({ type: "reply", key: `live-${running!.id}-${at}`, text: piece.text, streaming: true,
          message: liveMessage(`live-${running!.id}-${at}`, piece.text, now) });
        shown += 1;
      } else if (piece.outputs === null) {
        items.push({ type: "pending", key: `card-${running!.id}-${piece.at}`, name: piece.name });
        shown += 1;
      } else {
        piece.outputs.filter((o) => kOutputItems.has(o.kind)).forEach((output, i) => {
          items.push({ type: "output", key: `card-${running!.id}-${piece.at}-${i}`, message: null, output });
          shown += 1;
        });
      }
    }
    if (running && running.text.trim() !== "") {
      items.push({ type: "reply", key: `live-${running.id}`, text: running.text, streaming: true,
        message: liveMessage(`live-${running.id}`, running.text, now) });
      shown += 1;
    }
    if (shown === 0) items.push({ type: "working", key: "working", doing: running?.steps.at(-1)?.text ?? null });
  }
  for (const q of queued) {
    items.push({ type: "queued", key: `queued-${q.id}`, id: q.id, text: q.text,
      files: q.files.length + (q.hasImage ? 1 : 0), editable: !inFlight.has(q.id) });
  }
  if (items.at(-1)?.type === "sheet") items.push({ type: "fresh", key: "fresh" });
  // A folded group absorbs an adjacent task item.
  for (let at = 0; at < items.length; at += 1) {
    const item = items[at]!;
    if (item.type !== "steps" || item.group.state !== "folded") continue;
    for (const near of [at - 1, at + 1]) {
      const other = items[near];
      if (other?.type === "task") {
        items[at] = { ...item, moments: other.moments };
        items.splice(near, 1);
        break;
      }
    }
  }
  return items;
}

function liveMessage(id: string, text: string, now: Date): Message {
  return { id, direction: "outbound", source: "", text, output: null, trace: null, hasImage: false, failed: false,
    imageUrl: null, recordedAt: now };
}
