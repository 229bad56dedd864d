import { describe, expect, it } from "vitest";
import {
  ago, agoShort, brokenWayWords, byWhen, changeDraft, cueLine, cueSections, eventsPhrase, fixDraft, madeLine, noteLine,
  notedLine, runningWords, runWhen, sinceWords, sortNotes, type Cue, type Note, type Running,
} from "../knowledge";

// Local times: the screens read times in the page's zone.
const now = new Date(2026, 11, 28, 15, 30); // Monday 28 December 2026, 15:30
const daysAgo = (n: number, h = 12) => new Date(2026, 11, 28 - n, h, 0);

const note = (over: Partial<Note>): Note => ({
  name: "n", text: "t", about: "fact", always: false, keptAt: daysAgo(3), sources: [], ...over,
});

describe("times in words", () => {
  it.each([
    [daysAgo(0), "today"], [daysAgo(1), "yesterday"], [daysAgo(6), "6 days ago"], [daysAgo(7), "1 week ago"],
    [daysAgo(13), "1 week ago"], [daysAgo(14), "2 weeks ago"], [daysAgo(27), "3 weeks ago"],
    [new Date(2026, 5, 3), "in June"], [new Date(2025, 11, 27), "in December 2025"],
    [new Date(2027, 0, 1), "today"],
  ])("ago %s", (then, words) => expect(ago(then, now)).toBe(words));

  it.each([
    [new Date(2026, 11, 28, 15, 29, 40), "just now"], [new Date(2026, 11, 28, 15, 29), "1 minute ago"],
    [new Date(2026, 11, 28, 15, 1), "29 minutes ago"], [new Date(2026, 11, 28, 14, 30), "1 hour ago"],
    [new Date(2026, 11, 28, 0, 5), "15 hours ago"], [daysAgo(1, 23), "yesterday"],
  ])("agoShort %s", (then, words) => expect(agoShort(then, now)).toBe(words));

  it.each([
    [new Date(2026, 11, 28, 23), "today"], [new Date(2026, 11, 27), "today"], [new Date(2026, 11, 29, 1), "tomorrow"],
    [new Date(2026, 11, 31), "Thursday"], [new Date(2027, 0, 4), "Monday 4 January"],
  ])("byWhen %s", (until, words) => expect(byWhen(until, now)).toBe(words));

  it.each([
    [new Date(2026, 11, 28, 9, 5), "09:05", "Today, 09:05"],
    [new Date(2026, 11, 27, 21, 0), "yesterday, 21:00", "Yesterday, 21:00"],
    [new Date(2026, 10, 3, 8, 0), "3 Nov", "3 Nov, 08:00"],
  ])("since and run times %s", (at, since, run) => {
    expect(sinceWords(at, now)).toBe(since);
    expect(runWhen(at, now)).toBe(run);
  });
});

describe("notes", () => {
  it("always kept first, then due by earliest end (a due note without an end among them), then newest kept", () => {
    const notes = [
      note({ name: "old", keptAt: daysAgo(20) }),
      note({ name: "due-late", due: true, until: new Date(2027, 0, 9) }),
      note({ name: "new", keptAt: daysAgo(1) }),
      note({ name: "due-open", due: true, until: null }),
      note({ name: "always", always: true, keptAt: daysAgo(40) }),
      note({ name: "due-soon", until: new Date(2026, 11, 29) }),
      note({ name: "bad-time", keptAt: new Date("nonsense") }),
    ];
    expect(sortNotes(notes).map((n) => n.name)).toEqual(["always", "due-soon", "due-late", "due-open", "new", "old", "bad-time"]);
  });

  it.each([
    ["a due note with an end", note({ due: true, until: new Date(2026, 11, 29) }), "By tomorrow"],
    ["a due note without an end takes its line from its sources",
      note({ due: true, sources: [{ id: "s", by: "owner", text: "x", at: daysAgo(2) }] }), "You said this 2 days ago"],
    ["seen", note({ grounds: "seen", sources: [{ id: "s", by: "owner", text: "x", at: daysAgo(2) }] }),
      "From something that came in, not something you said"],
    ["the person's last source over a later app one", note({ sources: [
      { id: "1", by: "owner", text: "x", at: daysAgo(9) }, { id: "2", by: "app", text: "y", at: daysAgo(1) }] }), "You said this 1 week ago"],
    ["an app source", note({ sources: [{ id: "2", by: "app", text: "y", at: daysAgo(1) }] }), "From your apps, yesterday"],
    ["a Vorn source reads as said", note({ sources: [{ id: "2", by: "vorn", text: "y", at: daysAgo(0) }] }), "You said this today"],
    ["no source", note({ keptAt: daysAgo(15) }), "Noted 2 weeks ago"],
  ])("line: %s", (_name, n, line) => expect(noteLine(n, now)).toBe(line));

  it("the open note's closing line and a broken way", () => {
    expect(notedLine(note({ keptAt: new Date(2026, 2, 3), usedAt: daysAgo(1) }), now)).toBe("Vorn noted this on 3 Mar and last used it yesterday.");
    expect(notedLine(note({ keptAt: new Date(2026, 2, 3) }), now)).toBe("Vorn noted this on 3 Mar and hasn't needed it yet.");
    expect(brokenWayWords({ name: "book-a-table", why: "The site changed." }))
      .toEqual({ title: "book a table", line: "The site changed. Vorn will work it out again next time." });
    expect(brokenWayWords({ name: "x", useWhen: "Booking a table", why: "W." }).title).toBe("Booking a table");
  });
});

const cue = (over: Partial<Cue>): Cue => ({
  id: "c", description: "Tell me about invoices", failing: 0, events: [], runs: [], command: "run", task: null,
  bySubconscious: false, madeAt: new Date(2026, 10, 2), ...over,
});
const running = (over: Partial<Running>): Running => ({
  origin: "o", label: "Backup", kind: "process", watch: false, since: new Date(2026, 11, 28, 9, 0), holder: null, ...over,
});

describe("cues", () => {
  it.each([
    [[], ""], [["New mail"], "New mail"], [["New mail", "New file"], "New mail or new file"],
    [["New mail", "New file", "Reminder"], "New mail, new file or reminder"],
  ])("events %j", (titles, words) => expect(eventsPhrase(titles)).toBe(words));

  it.each([
    ["failing once", cue({ failing: 1 }), { text: "Didn't work the last time", failed: true }],
    ["failing three times", cue({ failing: 3 }), { text: "Didn't work the last 3 times", failed: true }],
    ["no runs", cue({ events: [{ event: "mail", title: "New mail" }] }), { text: "New mail, none yet", failed: false }],
    ["a task", cue({ events: [{ event: "m", title: "New mail" }, { event: "f", title: "New file" }, { event: "r", title: "Reminder" }],
      runs: [{ at: new Date(2026, 11, 28, 15, 20), worked: true }], task: { title: "Invoices" } }),
    { text: "New mail, new file or reminder, last one 10 minutes ago. From the task Invoices", failed: false }],
    ["on its own", cue({ events: [{ event: "m", title: "New mail" }], runs: [{ at: daysAgo(2), worked: true }], bySubconscious: true }),
      { text: "New mail, last one 2 days ago. Set up on its own", failed: false }],
  ])("line: %s", (_name, c, line) => expect(cueLine(c, now)).toEqual(line));

  it("sections, each only when not empty, in order", () => {
    const sections = cueSections([cue({ id: "a" }), cue({ id: "b", failing: 2 })], [running({ watch: true }), running({ origin: "p" })]);
    expect(sections.map((s) => s.title)).toEqual(["Stopped working", "Working", "Watching", "Running between turns"]);
    expect(cueSections([cue({})], []).map((s) => s.title)).toEqual(["Working"]);
    expect(cueSections([], [])).toEqual([]);
  });

  it.each([
    [running({}), { line: "Left running, since 09:00", button: "Stop" }],
    [running({ kind: "call", holder: { title: "Dentist" } }), { line: "On a call, since 09:00. From the task Dentist", button: "End" }],
    [running({ kind: "presence", watch: true, since: daysAgo(1, 8) }), { line: "Watching, since yesterday, 08:00", button: "Stop" }],
    [running({ kind: "schedule", since: new Date(2026, 10, 3) }), { line: "On a schedule, since 3 Nov", button: "Stop" }],
  ])("running %#", (r, words) => expect(runningWords(r, now)).toEqual(words));

  it("drafts and the made line", () => {
    const c = cue({ description: "Tell me" });
    expect(fixDraft(c)).toBe('"Tell me" stopped working. Can you fix it?');
    expect(changeDraft(c)).toBe('About "Tell me": ');
    expect(madeLine(c)).toBe("Vorn set this up on 2 Nov.");
    expect(madeLine(cue({ task: { title: "Bills" } }))).toBe("Vorn set this up on 2 Nov, for the task Bills.");
    expect(madeLine(cue({ bySubconscious: true })))
      .toBe("Vorn set this up on its own on 2 Nov, from how you live. Stop it if it's not what you want.");
  });
});
