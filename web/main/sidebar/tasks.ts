// What the sidebar makes of the task list: its width store, the four groups,
// the time labels, the rows' accessible names and the deletion texts. All
// times are local calendar days.
import type { ScheduleNext, TaskRecord } from "../../bridge/service/procedures";

export const kSidebarWidth = { key: "sidebar.width", initial: 260, least: 220, most: 420 } as const;
export const kPanelWidth = { key: "chat.panelWidth", initial: 300, least: 260, most: 420 } as const;

export interface WidthRule {
  key: string;
  initial: number;
  least: number;
  most: number;
}

/** A width rounded to whole pixels and clamped to the rule's range. */
export function clampWidth(rule: WidthRule, width: number): number {
  return Math.min(rule.most, Math.max(rule.least, Math.round(width)));
}

/** The stored width: a stored text that is not a positive number gives the initial width. */
export function storedWidth(rule: WidthRule, stored: string | null): number {
  if (stored === null || stored.trim() === "") return rule.initial;
  const value = Number(stored);
  if (!Number.isFinite(value) || value <= 0) return rule.initial;
  return clampWidth(rule, value);
}

export type GroupTitle = "Needs you" | "Running" | "Scheduled" | "Done this week";

export interface TaskGroup {
  title: GroupTitle;
  folds: boolean;
  tasks: TaskRecord[];
}

export const kWeekMs = 604_800_000;

const time = (date: Date | undefined): number => {
  const value = date instanceof Date ? date.getTime() : Number.NaN;
  return Number.isNaN(value) ? Number.NEGATIVE_INFINITY : value;
};

/** When a scheduled task runs next, for ordering: a first "at" schedule's time, else the latest possible. */
function nextRun(task: TaskRecord): number {
  const next = task.schedules?.[0]?.next;
  if (next?.kind === "at") {
    const at = time(next.at);
    if (at !== Number.NEGATIVE_INFINITY) return at;
  }
  return Number.POSITIVE_INFINITY;
}

const newestFirst = (a: TaskRecord, b: TaskRecord) => time(b.at) - time(a.at);

/** The tasks the sidebar lists: only those that carry `unread`. */
export function listed(tasks: readonly TaskRecord[]): TaskRecord[] {
  return tasks.filter((task) => task.unread !== undefined);
}

/** The four groups in their order; empty groups are kept (they draw nothing). */
export function groupTasks(tasks: readonly TaskRecord[], now: number): TaskGroup[] {
  const shown = listed(tasks);
  const of = (...states: TaskRecord["state"][]) => shown.filter((task) => states.includes(task.state));
  const scheduled = of("scheduled").sort((a, b) => {
    const ra = nextRun(a);
    const rb = nextRun(b);
    if (ra !== rb) return ra < rb ? -1 : 1;
    return newestFirst(a, b);
  });
  const done = of("done", "stopped").filter((task) => {
    const at = time(task.at);
    return at !== Number.NEGATIVE_INFINITY && now - at <= kWeekMs;
  });
  return [
    { title: "Needs you", folds: false, tasks: of("needs_you").sort(newestFirst) },
    { title: "Running", folds: false, tasks: of("running").sort(newestFirst) },
    { title: "Scheduled", folds: false, tasks: scheduled },
    { title: "Done this week", folds: true, tasks: done.sort(newestFirst) },
  ];
}

const kWeekdays = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const kLongWeekdays = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const kMonths = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const kLongMonths = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
  "November", "December"];

const two = (n: number) => String(n).padStart(2, "0");
export const clock = (date: Date) => `${two(date.getHours())}:${two(date.getMinutes())}`;

/** Local midnight of a time. */
const dayStart = (at: number) => {
  const d = new Date(at);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};

/** Whole local calendar days from one time's day to another's (daylight changes do not count). */
export function daysBetween(from: number, to: number): number {
  return Math.round((dayStart(to) - dayStart(from)) / 86_400_000);
}

/** The time label at a row's right. */
export function timeLabel(task: TaskRecord, now: number): string {
  if (task.state === "running") {
    const started = time(task.startedAt);
    const days = started === Number.NEGATIVE_INFINITY ? 0 : daysBetween(started, now);
    return days > 0 ? `Day ${days + 1}` : "Now";
  }
  const at = time(task.at);
  if (at === Number.NEGATIVE_INFINITY) return "";
  const ago = now - at;
  if (ago < 60_000) return "Now";
  if (ago < 3_600_000) return `${Math.floor(ago / 60_000)} min`;
  const days = daysBetween(at, now);
  const date = new Date(at);
  if (days === 0) return clock(date);
  if (days <= 7 && ago <= kWeekMs) return kWeekdays[date.getDay()]!;
  return `${date.getDate()} ${kMonths[date.getMonth()]}`;
}

/** When one schedule runs next, as the row's accessible name says it; null when not known. */
export function nextRunText(next: ScheduleNext, now: number): string | null {
  if (next.kind === "on_start") return "when the computer starts";
  if (next.kind !== "at") return null;
  const at = time(next.at);
  if (at === Number.NEGATIVE_INFINITY) return null;
  const date = new Date(at);
  const days = daysBetween(now, at);
  if (days === 0) return `today at ${clock(date)}`;
  if (days === 1) return `tomorrow at ${clock(date)}`;
  if (days > 1 && days < 7) return `on ${kLongWeekdays[date.getDay()]} at ${clock(date)}`;
  return `on ${date.getDate()} ${kLongMonths[date.getMonth()]} at ${clock(date)}`;
}

/** A row's accessible name. */
export function rowName(task: TaskRecord, now: number): string {
  if (task.state !== "scheduled") return `${task.title}. ${task.line}`;
  const schedules = task.schedules ?? [];
  const when = schedules[0] ? nextRunText(schedules[0].next, now) : null;
  if (when === null) return `${task.title}. Scheduled`;
  const more = schedules.length > 1 ? `, and ${schedules.length - 1} more` : "";
  return `${task.title}. Next run ${when}${more}`;
}

/** The question asked before deleting a task. */
export function deleteQuestion(task: TaskRecord): { title: string; body: string; yes: string } {
  const title = `Delete "${task.title}"?`;
  if (task.state === "scheduled") return { title, body: "It goes from your tasks, and stops running on its schedule.", yes: "Delete" };
  if (task.state === "done" || task.state === "stopped") return { title, body: "It goes from your tasks, with what it did.", yes: "Delete" };
  return { title, body: "It's still going. Deleting it stops it too.", yes: "Stop and delete" };
}

/** The notice after a refused deletion. */
export function deleteNotice(title: string, code: string | undefined, message: string): string {
  return `Couldn't delete "${title}". ${code === "PRECONDITION_FAILED" ? message : "Try again."}`;
}

/** Puts a task back into a list unless it is there again. */
export function putBack(tasks: readonly TaskRecord[], task: TaskRecord): TaskRecord[] {
  return tasks.some((t) => t.id === task.id) ? [...tasks] : [...tasks, task];
}
