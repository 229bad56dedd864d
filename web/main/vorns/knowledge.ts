// What the knowledge and cues screens say about their records: the notes'
// order and lines, the cues' lines and sections, the times in words. Every
// time is read against a given `now`, in the page's time zone.
export type NoteAbout = "person" | "preference" | "commitment" | "place" | "routine" | "fact";

export interface NoteSource {
  id: string;
  by: "owner" | "vorn" | "app";
  text: string;
  at: Date;
}

export interface Note {
  name: string;
  text: string;
  about: NoteAbout;
  always: boolean;
  due?: boolean;
  until?: Date | null;
  keptAt: Date;
  usedAt?: Date | null;
  when?: string | null;
  grounds?: string | null;
  sources: NoteSource[];
}

export interface BrokenWay {
  name: string;
  useWhen?: string | null;
  why: string;
}

const kMonths = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
  "November", "December"];
const kDays = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const kDay = 86_400_000;

const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
/** Whole calendar days from `then` to `now` (negative for the future). */
const daysBetween = (then: Date, now: Date) => Math.round((midnight(now) - midnight(then)) / kDay);

/** "{day} {Mon}": 3 Mar. */
export const dayMon = (d: Date) => `${d.getDate()} ${kMonths[d.getMonth()]!.slice(0, 3)}`;
const hhmm = (d: Date) => `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;

/** How long ago, by calendar days: "today", "yesterday", "{n} days ago", weeks, then the month. */
export function ago(then: Date, now: Date): string {
  const days = daysBetween(then, now);
  if (days <= 0) return "today";
  if (days === 1) return "yesterday";
  if (days < 7) return `${days} days ago`;
  if (days < 14) return "1 week ago";
  if (days < 28) return `${Math.floor(days / 7)} weeks ago`;
  if (then.getFullYear() === now.getFullYear()) return `in ${kMonths[then.getMonth()]}`;
  return `in ${kMonths[then.getMonth()]} ${then.getFullYear()}`;
}

/** As `ago`, but within today in minutes and hours. */
export function agoShort(then: Date, now: Date): string {
  if (daysBetween(then, now) > 0) return ago(then, now);
  const minutes = Math.floor(Math.max(0, now.getTime() - then.getTime()) / 60_000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} ${minutes === 1 ? "minute" : "minutes"} ago`;
  const hours = Math.floor(minutes / 60);
  return `${hours} ${hours === 1 ? "hour" : "hours"} ago`;
}

/** When a due note is due: "today", "tomorrow", a weekday within a week, else "{Weekday} {day} {Month}". */
export function byWhen(until: Date, now: Date): string {
  const ahead = -daysBetween(until, now);
  if (ahead <= 0) return "today";
  if (ahead === 1) return "tomorrow";
  if (ahead < 7) return kDays[until.getDay()]!;
  return `${kDays[until.getDay()]} ${until.getDate()} ${kMonths[until.getMonth()]}`;
}

const validTime = (d: Date | null | undefined): d is Date => d instanceof Date && !Number.isNaN(d.getTime());
const isDue = (n: Note) => n.due === true || validTime(n.until);

/** The notes in the list's order: kept in every conversation, then due (earliest end first), then the rest (newest kept first). */
export function sortNotes(notes: readonly Note[]): Note[] {
  const rank = (n: Note) => (n.always ? 0 : isDue(n) ? 1 : 2);
  const end = (n: Note) => (validTime(n.until) ? n.until.getTime() : Number.POSITIVE_INFINITY);
  const kept = (n: Note) => (validTime(n.keptAt) ? n.keptAt.getTime() : 0);
  return notes.map((n, at) => ({ n, at })).sort((a, b) => rank(a.n) - rank(b.n)
    || (rank(a.n) === 1 ? end(a.n) - end(b.n) : 0)
    || (rank(a.n) === 2 ? kept(b.n) - kept(a.n) : 0)
    || a.at - b.at).map(({ n }) => n);
}

/** The line under a note in the list. */
export function noteLine(note: Note, now: Date): string {
  if (isDue(note) && validTime(note.until)) return `By ${byWhen(note.until, now)}`;
  if (note.grounds === "seen") return "From something that came in, not something you said";
  const sources = note.sources.filter((s) => validTime(s.at));
  const fromPerson = sources.filter((s) => s.by === "owner");
  const last = fromPerson.at(-1) ?? sources.at(-1);
  if (!last) return `Noted ${ago(note.keptAt, now)}`;
  return last.by === "app" ? `From your apps, ${ago(last.at, now)}` : `You said this ${ago(last.at, now)}`;
}

/** What kind of thing a note is. */
export const kAboutWords: Record<NoteAbout, string> = {
  person: "A person", preference: "Something you like", commitment: "Something you said you'd do", place: "A place",
  routine: "A routine", fact: "A fact",
};

/** The closing line of an open note. */
export function notedLine(note: Note, now: Date): string {
  const noted = `Vorn noted this on ${dayMon(note.keptAt)}`;
  return validTime(note.usedAt) ? `${noted} and last used it ${ago(note.usedAt, now)}.` : `${noted} and hasn't needed it yet.`;
}

/** A broken way's title and line. */
export function brokenWayWords(way: BrokenWay): { title: string; line: string } {
  const title = way.useWhen && way.useWhen.trim() !== "" ? way.useWhen : way.name.replace(/-/g, " ");
  return { title, line: `${way.why} Vorn will work it out again next time.` };
}

// Cues.

export interface CueEvent {
  event: string;
  title: string;
  app?: { id: string; title: string } | null;
  from?: string | null;
  filter?: string | null;
}

export interface Cue {
  id: string;
  description: string;
  failing: number;
  events: CueEvent[];
  runs: { at: Date; worked: boolean }[];
  command: string;
  task: { title: string } | null;
  bySubconscious: boolean;
  madeAt: Date;
}

export interface Running {
  origin: string;
  label: string;
  kind: "process" | "schedule" | "presence" | "call";
  watch: boolean;
  since: Date;
  holder: { title: string } | null;
}

/** Event titles read as one phrase: the first as it is, the others with a small first letter, ", " and a final " or ". */
export function eventsPhrase(titles: readonly string[]): string {
  const words = titles.map((t, at) => (at === 0 ? t : t.charAt(0).toLowerCase() + t.slice(1)));
  if (words.length <= 1) return words[0] ?? "";
  return `${words.slice(0, -1).join(", ")} or ${words.at(-1)}`;
}

/** The line under a cue; `failed` tells to show it in the failure colour. */
export function cueLine(cue: Cue, now: Date): { text: string; failed: boolean } {
  if (cue.failing > 0) {
    return { text: cue.failing === 1 ? "Didn't work the last time" : `Didn't work the last ${cue.failing} times`, failed: true };
  }
  const last = cue.runs[0];
  let text = `${eventsPhrase(cue.events.map((e) => e.title))}${last ? `, last one ${agoShort(last.at, now)}` : ", none yet"}`;
  if (cue.task) text += `. From the task ${cue.task.title}`;
  else if (cue.bySubconscious) text += ". Set up on its own";
  return { text, failed: false };
}

const kKindWords: Record<Running["kind"], string> = {
  process: "Left running", schedule: "On a schedule", presence: "Listening or looking", call: "On a call",
};

/** The time a running thing started: "{HH:MM}" today, "yesterday, {HH:MM}", else "{day} {Mon}". */
export function sinceWords(since: Date, now: Date): string {
  const days = daysBetween(since, now);
  if (days <= 0) return hhmm(since);
  if (days === 1) return `yesterday, ${hhmm(since)}`;
  return dayMon(since);
}

/** A running thing's line and its button. */
export function runningWords(item: Running, now: Date): { line: string; button: "End" | "Stop" } {
  let line = `${item.watch ? "Watching" : kKindWords[item.kind] ?? "Left running"}, since ${sinceWords(item.since, now)}`;
  if (item.holder) line += `. From the task ${item.holder.title}`;
  return { line, button: item.kind === "call" ? "End" : "Stop" };
}

/** The cues screen's sections, each only when not empty, in order. */
export function cueSections(cues: readonly Cue[], running: readonly Running[]) {
  const sections: ({ title: string; hint?: string } & ({ cues: Cue[] } | { running: Running[] }))[] = [];
  const failing = cues.filter((c) => c.failing > 0);
  const working = cues.filter((c) => !(c.failing > 0));
  const watching = running.filter((r) => r.watch);
  const between = running.filter((r) => !r.watch);
  if (failing.length) sections.push({ title: "Stopped working", cues: failing });
  if (working.length) sections.push({ title: "Working", cues: working });
  if (watching.length) {
    sections.push({ title: "Watching", hint: "A screen, a mic or a video Vorn keeps an eye on, and tells you about. Stop one and it stops now.",
      running: watching });
  }
  if (between.length) {
    sections.push({ title: "Running between turns",
      hint: "What Vorn left running after a conversation or a task ended. Stop one and it stops now.", running: between });
  }
  return sections;
}

/** A past run's time: "Today, {HH:MM}", "Yesterday, {HH:MM}" or "{day} {Mon}, {HH:MM}". */
export function runWhen(at: Date, now: Date): string {
  const days = daysBetween(at, now);
  if (days <= 0) return `Today, ${hhmm(at)}`;
  if (days === 1) return `Yesterday, ${hhmm(at)}`;
  return `${dayMon(at)}, ${hhmm(at)}`;
}

/** The drafts the cue screen puts in the composer. */
export const fixDraft = (cue: Cue) => `"${cue.description}" stopped working. Can you fix it?`;
export const changeDraft = (cue: Cue) => `About "${cue.description}": `;

/** Who set a cue up. */
export function madeLine(cue: Cue): string {
  if (cue.bySubconscious) return `Vorn set this up on its own on ${dayMon(cue.madeAt)}, from how you live. Stop it if it's not what you want.`;
  return `Vorn set this up on ${dayMon(cue.madeAt)}${cue.task ? `, for the task ${cue.task.title}` : ""}.`;
}
