// The conversation screen's rules that need no page: the starters, the
// greetings, the welcome-back cards, the composer's send rule and draft
// joining, the queued bubble's words, the work pill's words and the scroll
// decision.
import type { TaskRecord } from "../../bridge/service/procedures";
import type { AttachmentRecord } from "../attach/attach";
import type { WorkGroup } from "../conversation/work";

export interface Starter {
  label: string;
  line: string;
  text: string;
}

export const kStarters: Starter[] = [
  { label: "Cheap flights", line: "I search the airlines, you pick.", text: "Find me a cheap flight to " },
  { label: "Chase a refund", line: "I call them and wait on hold.", text: "Chase my refund from " },
  { label: "Watch a price", line: "You hear the moment it drops.", text: "Tell me when the price drops on " },
  { label: "Book the dentist", line: "A slot that fits your week.", text: "Book me a dentist appointment for " },
  { label: "Remember this", line: "Say it once, I won't forget.", text: "Remember that " },
  { label: "A weekend away", line: "Where to stay, how to get there.", text: "Plan a weekend away in " },
];

/** The fresh item's greeting by the local hour. */
export function greeting(at: Date): string {
  const hour = at.getHours();
  const part = hour < 12 ? "Good morning" : hour < 18 ? "Good afternoon" : "Good evening";
  return `${part}. What's next?`;
}

export const kWelcomeBackMs = 72 * 3_600_000;
export const kWelcomeBackMost = 6;

export interface WelcomeCard {
  task: TaskRecord;
  corner: string;
  button: "Answer" | "Open";
}

/**
 * The welcome-back cards: when the person's newest message is at least 72
 * hours old and the cards were not put away after it, the tasks that need
 * the person (newest first), then the unread tasks changed since that message.
 */
export function welcomeBack(tasks: readonly TaskRecord[], newestOwn: Date | null, putAway: Date | null, now: Date,
  short: (at: Date) => string): WelcomeCard[] {
  if (newestOwn === null || now.getTime() - newestOwn.getTime() < kWelcomeBackMs) return [];
  if (putAway !== null && putAway.getTime() >= newestOwn.getTime()) return [];
  const listed = tasks.filter((t) => t.unread !== undefined);
  const byNewest = (a: TaskRecord, b: TaskRecord) => b.at.getTime() - a.at.getTime();
  const needs = listed.filter((t) => t.state === "needs_you").sort(byNewest)
    .map((task): WelcomeCard => ({ task, corner: `Needs you, ${short(task.at)}`, button: "Answer" }));
  const changed = listed.filter((t) => t.state !== "needs_you" && t.unread === true && t.at.getTime() > newestOwn.getTime())
    .sort(byNewest)
    .map((task): WelcomeCard => ({ task, corner: `${task.state === "scheduled" ? "Ran" : "Done"}, ${short(task.at)}`, button: "Open" }));
  return [...needs, ...changed].slice(0, kWelcomeBackMost);
}

/** Whether the composer can send: nothing uploading or failed, and text or a ready attachment. */
export function canSend(draft: string, tray: readonly AttachmentRecord[]): boolean {
  if (tray.some((r) => r.state !== "ready")) return false;
  return draft.trim() !== "" || tray.length > 0;
}

/** A taken-back message's text joined to the draft with a blank line. */
export function joinDraft(draft: string, ...texts: string[]): string {
  return [draft, ...texts].map((t) => t.trim()).filter((t) => t !== "").join("\n\n");
}

/** The words under a queued bubble. */
export function queuedWords(text: string, files: number): { body: string; under: string } {
  const count = files === 1 ? "1 file" : `${files} files`;
  if (text.trim() === "") return { body: count, under: "Queued" };
  if (files === 0) return { body: text, under: "Queued" };
  return { body: text, under: `Queued with ${count}` };
}

/** A time worked: "{s}s", "{m}m" / "{m}m {s}s", "{h}h" / "{h}h {m}m"; at least one second. */
export function workedText(ms: number): string {
  const s = Math.max(1, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return s % 60 === 0 ? `${Math.floor(s / 60)}m` : `${Math.floor(s / 60)}m ${s % 60}s`;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

/** The words of a folded work group's pill. */
export function pillWords(group: Pick<WorkGroup, "stepCount" | "workedMs" | "steps">): string {
  const skills = new Set(group.steps.map((s) => s.skill).filter((s): s is string => typeof s === "string" && s !== ""));
  let words = group.stepCount === 0 ? "0 updates" : group.stepCount === 1 ? "1 step" : `${group.stepCount} steps`;
  if (skills.size > 0) words = `learned ${skills.size} ${skills.size === 1 ? "skill" : "skills"}, ${words}`;
  if (group.workedMs > 0) return `Worked for ${workedText(group.workedMs)}, ${words}`;
  return words.slice(0, 1).toUpperCase() + words.slice(1);
}

/** A step's time since the turn's start as "{m}:{ss}". */
export function stepClock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export const kJumpPx = 160;
export const kOlderPx = 400;

export type ScrollMove = "bottom" | "own" | "keep";

/**
 * What the list does after its items change: the person's own new message
 * wins; other new items pull it to the bottom only when the reader is within
 * 160 pixels of it; otherwise the first visible item stays in place.
 */
export function scrollMove(change: { ownNew: boolean; othersNew: boolean; fromBottom: number }): ScrollMove {
  if (change.ownNew) return "own";
  if (change.othersNew && change.fromBottom <= kJumpPx) return "bottom";
  return "keep";
}

const tasksWord = (n: number) => (n === 1 ? "1 task" : `${n} tasks`);

/**
 * The words of a pill for several task moments; `needsYou` tells which
 * tasks need the person now. An ask moment's kind is "asked".
 */
export function momentPillWords(moments: readonly { task: string; kind: string }[], needsYou: (task: string) => boolean): string {
  const tasks = [...new Set(moments.map((m) => m.task))];
  const n = tasksWord(tasks.length);
  const needing = tasks.filter(needsYou).length;
  const kinds = new Set(moments.map((m) => m.kind));
  if (kinds.size === 1 && kinds.has("asked") && needing === tasks.length) return `${n} ${tasks.length === 1 ? "needs" : "need"} you`;
  let words = `${moments.length} task updates`;
  if (kinds.size === 1) {
    switch ([...kinds][0]) {
      case "started": words = `Started ${n}`; break;
      case "sent": words = `Sent to ${n}`; break;
      case "asked": words = `${n} asked you`; break;
      case "update": words = tasks.length === 1 ? "Update from 1 task" : `Updates from ${n}`; break;
      case "failed": words = `${n} hit a problem`; break;
      case "stopped": words = `Stopped ${n}`; break;
      default: break;
    }
  }
  if (needing === 0) return words;
  return `${words}, ${needing} ${needing === 1 ? "needs" : "need"} you`;
}

/** How long ago running work started, on the line above the composer. */
export function startedAgo(ms: number): string {
  const minutes = Math.max(1, Math.floor(ms / 60_000));
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} hr`;
  const days = Math.floor(hours / 24);
  return days === 1 ? "1 day" : `${days} days`;
}

/** A call's length: "{m}:{ss}", or "{h}:{mm}:{ss}" from an hour. */
export function callDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}
