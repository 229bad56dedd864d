// The task screen's readings that need no page: the headline and outputs of
// "Where it stands", the status line, when a schedule runs next, and the fold
// of the activity.
import type { ScheduleNext, TaskRecord } from "../../bridge/service/procedures";
import type { OutputRecord } from "../conversation/outputs";
import type { Item } from "../conversation/items";
import { calendarDays } from "../conversation/times";

export interface Summary {
  at: Date;
  outputs: OutputRecord[];
}

export const capitalFirst = (text: string) => text.slice(0, 1).toUpperCase() + text.slice(1);

// A line that reads as markup (a table row, heading, quote, list item) gives no headline.
const kNoHeadline = /^(?:[|#>*•-]|\d+[.)]\s)/;
// A sentence ends at ".", "!" or "?" before white space, an optional opening quote or bracket,
// and a capital letter, a digit or a euro, pound or dollar sign.
const kSentenceEnd = /[.!?](?=\s+["'“‘«(\[]?[\p{Lu}\p{Nd}€£$])/u;

/** A text's headline (its first line up to the first sentence's end) and the rest, or null when the line reads as markup. */
export function splitHeadline(text: string): { headline: string; rest: string } | null {
  const trimmed = text.replace(/^\s+/, "");
  const newline = trimmed.indexOf("\n");
  const line = newline < 0 ? trimmed : trimmed.slice(0, newline);
  const after = newline < 0 ? "" : trimmed.slice(newline + 1);
  if (line.trim() === "" || kNoHeadline.test(line)) return null;
  const end = kSentenceEnd.exec(line);
  if (!end) return { headline: line.trim(), rest: after.trim() };
  const headline = line.slice(0, end.index + 1).trim();
  const lineRest = line.slice(end.index + 1).trim();
  return { headline, rest: [lineRest, after.trim()].filter((p) => p !== "").join("\n") };
}

/** "Where it stands": the headline and the outputs under it. */
export function whereItStands(task: TaskRecord, summary: Summary | null): { headline: string; outputs: OutputRecord[] } {
  const outputs = summary?.outputs ?? [];
  const fallback = capitalFirst(task.line);
  if (outputs.length === 0) {
    if (task.state === "done" && task.result !== undefined && task.result.trim() !== "") {
      const split = splitHeadline(task.result);
      if (!split) return { headline: fallback, outputs: [{ kind: "text", text: task.result }] };
      return { headline: split.headline, outputs: split.rest === "" ? [] : [{ kind: "text", text: split.rest }] };
    }
    return { headline: fallback, outputs: [] };
  }
  const first = outputs.findIndex((o) => o.kind === "text" && typeof o.text === "string");
  if (first < 0) return { headline: fallback, outputs };
  const split = splitHeadline(outputs[first]!.text as string);
  if (!split) return { headline: fallback, outputs };
  const kept = [...outputs];
  if (split.rest === "") kept.splice(first, 1);
  else kept[first] = { ...kept[first]!, text: split.rest };
  return { headline: split.headline, outputs: kept };
}

const kDays = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const kMonths = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const clock = (at: Date) => `${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;

/** When a schedule runs next, in the status line's words. */
export function whenText(next: ScheduleNext, now: Date): string {
  switch (next.kind) {
    case "on_start": return "when the computer starts";
    case "never": return "never runs: no day has that date";
    case "at": {
      if (!(next.at instanceof Date) || Number.isNaN(next.at.getTime())) return "next run not known yet";
      const days = calendarDays(now, next.at);
      if (days <= 0) return `today at ${clock(next.at)}`;
      if (days === 1) return `tomorrow at ${clock(next.at)}`;
      if (days < 7) return `on ${kDays[next.at.getDay()]} at ${clock(next.at)}`;
      return `on ${next.at.getDate()} ${kMonths[next.at.getMonth()]} at ${clock(next.at)}`;
    }
    default: return "next run not known yet";
  }
}

/** The status line's text for a task (`working` when the conversation reports work). */
export function statusLine(task: TaskRecord, summary: Summary | null, working: boolean, now: Date,
  relative: (at: Date) => string): string {
  const state = working ? "running" : task.state;
  switch (state) {
    case "running": return summary ? `Working now. Summary written ${relative(summary.at)}` : "Working now";
    case "needs_you": return `Waiting on you, asked ${relative(task.at)}`;
    case "scheduled": {
      const schedules = task.schedules ?? [];
      let line = schedules.length === 0 ? "Scheduled" : `Next run ${whenText(schedules[0]!.next, now)}`;
      if (schedules.length > 1) line += `, and ${schedules.length - 1} more`;
      return summary ? `${line}. Last ran ${relative(summary.at)}` : line;
    }
    case "done": return `Done ${relative(task.at)}`;
    case "stopped": return `Stopped ${relative(task.at)}`;
  }
}

const kHiddenHere = new Set<Item["type"]>(["pending", "working"]);

/** The activity's items: no streaming, pending or working items, and no running group. */
export function activityItems(items: Item[]): Item[] {
  return items.filter((item) => {
    if (kHiddenHere.has(item.type)) return false;
    if (item.type === "reply" && item.streaming) return false;
    if (item.type === "steps" && item.group.state !== "folded") return false;
    return true;
  });
}

/** The fold: the items before the person's newest message, how many messages and replies they hold, and the first one's time when it is the person's. */
export function activityFold(items: Item[]): { folded: Item[]; shown: Item[]; count: number; firstOwn: Date | null } {
  let newest = -1;
  for (let i = items.length - 1; i >= 0; i--) {
    if (items[i]!.type === "owner") {
      newest = i;
      break;
    }
  }
  if (newest <= 0) return { folded: [], shown: items, count: 0, firstOwn: null };
  const folded = items.slice(0, newest);
  const counted = folded.filter((item) => item.type === "owner" || item.type === "reply");
  const first = counted[0];
  return { folded, shown: items.slice(newest), count: counted.length, firstOwn: first?.type === "owner" ? first.message.recordedAt : null };
}

/** The fold's button text. */
export function earlierText(count: number, firstOwn: Date | null, relative: (at: Date) => string): string {
  return firstOwn ? `${count} earlier, first ${relative(firstOwn)}` : `${count} earlier`;
}

/** Whether `vorn.taskSeen` is due: the task is unread and this `at` has not been sent. */
export function seenDue(task: TaskRecord | undefined, sent: ReadonlySet<number>): number | null {
  if (!task || task.unread !== true || !(task.at instanceof Date) || Number.isNaN(task.at.getTime())) return null;
  const at = task.at.getTime();
  return sent.has(at) ? null : at;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The header's fades at a scroll offset: the card's title row out over 32 px, the background in from 12 to 36, the header's task in (rising 8 px) from 30 to 58. */
export function headerFades(scrollTop: number): { titleRow: number; background: number; head: number; rise: number } {
  const head = clamp01((scrollTop - 30) / 28);
  return { titleRow: 1 - clamp01(scrollTop / 32), background: clamp01((scrollTop - 12) / 24), head, rise: 8 * (1 - head) };
}

export const kOutputsMostPx = 210;
export const kOutputsFoldPx = 234;
