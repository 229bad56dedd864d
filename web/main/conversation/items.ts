// The display list of a conversation (its common part): day dividers, the
// "new" line, the person's messages and Vorn's replies, the failed item,
// the working item and the queue.
import type { Message } from "../live/schema";
import type { TurnState } from "../live/reducer";
import type { QueuedMessage } from "../../bridge/service/procedures";
import { failedReplies, type Row } from "./rows";
import { dayLabel } from "./times";
import { validOutput } from "./outputs";
import type { WorkGroup } from "./work";

export type Item =
  | { type: "day"; key: string; label: string }
  | { type: "new"; key: string; count: number }
  | { type: "owner"; key: string; message: Message; failed: boolean }
  | { type: "reply"; key: string; message: Message; text: string; streaming?: boolean }
  | { type: "output"; key: string; message: Message; output: NonNullable<ReturnType<typeof validOutput>> }
  | { type: "steps"; key: string; group: WorkGroup }
  | { type: "failed"; key: string; ids: string[] }
  | { type: "working"; key: string; doing: string | null }
  | { type: "queued"; key: string; id: string; text: string; files: number; editable: boolean };

const kOutputItems = new Set(["cards", "table", "links", "chart", "files", "tasks", "needsPlan", "needsAccess", "needsConnection"]);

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
}

export function displayItems({ rows, turn, working, queued, inFlight, newLine, now, groups = new Map() }: ItemsInput): Item[] {
  const items: Item[] = [];
  const group = (at: string) => {
    const found = groups.get(at);
    if (found) items.push({ type: "steps", key: found.key, group: found });
  };
  let day: string | null = null;
  for (const { message, local } of rows) {
    const today = localDay(message.recordedAt);
    if (today !== day) {
      day = today;
      items.push({ type: "day", key: `day-${message.id}`, label: dayLabel(message.recordedAt, now) });
    }
    if (newLine && newLine.at === message.id) items.push({ type: "new", key: "new", count: newLine.count });
    if (message.direction === "inbound") {
      items.push({ type: "owner", key: message.id, message, failed: local?.failed ?? false });
      continue;
    }
    if (message.failed) continue;
    group(message.id);
    if (message.source === "update") {
      if (message.text.trim() !== "") items.push({ type: "reply", key: message.id, message, text: message.text });
      group(`after:${message.id}`);
      continue;
    }
    const output = validOutput(message.output);
    if (output && kOutputItems.has(output.kind)) {
      items.push({ type: "output", key: message.id, message, output });
    } else if (message.text.trim() !== "") {
      items.push({ type: "reply", key: message.id, message, text: message.text });
    }
  }
  const failed = failedReplies(rows);
  if (failed.length > 0 && !working) items.push({ type: "failed", key: "failed", ids: failed });
  if (working) {
    group("pending");
    const running = turn.kind === "running" ? turn : null;
    const doing = running?.steps.at(-1)?.text ?? null;
    if (running && running.text.trim() !== "") {
      items.push({ type: "reply", key: `live-${running.id}`, text: running.text, streaming: true,
        message: { id: `live-${running.id}`, direction: "outbound", source: "", text: running.text, output: null, trace: null,
          hasImage: false, failed: false, imageUrl: null, recordedAt: now } });
    } else {
      items.push({ type: "working", key: "working", doing });
    }
  }
  for (const q of queued) {
    items.push({ type: "queued", key: `queued-${q.id}`, id: q.id, text: q.text,
      files: q.files.length + (q.hasImage ? 1 : 0), editable: !inFlight.has(q.id) });
  }
  return items;
}
